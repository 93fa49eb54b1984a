# Run by `cmake --install`: writes the launcher entry, which starts the program by its full
# path, known only now (the prefix may be given at install time). Set before it:
#   TESSARY_APP_ID, TESSARY_DESKTOP_ENTRY_TEMPLATE, TESSARY_ENTRY_BINDIR, TESSARY_ENTRY_DATADIR
set(program "${TESSARY_ENTRY_BINDIR}/tessary")
if(NOT IS_ABSOLUTE "${program}")
  set(program "${CMAKE_INSTALL_PREFIX}/${program}")
endif()
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "A launcher entry cannot start a program whose path holds a control character: ${program}")
endif()

# The Exec key: a path with a character that the key gives a meaning to is quoted, with ", `, $
# and \ escaped by a backslash, and that backslash escaped again as every string value's is.
# % starts a field code anywhere, so it is doubled.
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[^A-Za-z0-9_./+,:=@%-]")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\\\"" exec "${exec}")
  string(REPLACE "`" "\\\\`" exec "${exec}")
  string(REPLACE "$" "\\\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()

set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TESSARY_ENTRY_DATADIR}/applications")
if(IS_ABSOLUTE "${TESSARY_ENTRY_DATADIR}")
  set(folder "$ENV{DESTDIR}${TESSARY_ENTRY_DATADIR}/applications")
endif()
set(entry "${folder}/${TESSARY_APP_ID}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${TESSARY_DESKTOP_ENTRY_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
