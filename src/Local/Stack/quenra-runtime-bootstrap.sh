#!/bin/bash
# Tessary's runtime script: installs and runs the local runtimes below the app's "Runtimes"
# folder, from the files the app ships (nothing is downloaded).
#
#   bash quenra-runtime-bootstrap.sh <Runtimes folder> <subcommand> <script folder> [arguments...]
#
# Status 0 is success. Otherwise the last line of the output is the message the user sees;
# a line break in a folder's name is shown as "\n" so that it stays one line.
# Arguments are data: none is ever evaluated or used as a path outside the runtime folder.
# Inside the runtime folder nothing is written through a symbolic link.
#
# Subcommands on Linux:
#   bridge        installs the bridge program shipped beside this script
#   start-bridge  starts the installed bridge in a session of its own, its output appended to
#                 logs/bridge.log, and returns once it listens (on TESSARY_BRIDGE_PORT, else 5300)
#   stop-bridge   stops the bridge this script started; says "Managed local bridge stopped"
#   speech        sets up the speech environment from Debian's python3 and espeak-ng packages
#                 (links in environments/speech/bin); says which package to install when one
#                 is missing
#   prefetch-speech  checks that the speech environment's espeak-ng speaks (its voices come
#                 with the package)
#   stop-speech   stops the speech server recorded in run/speech.pid
#   image         checks that the image server the bridge renders with answers (one that
#                 offers the Stable Diffusion web API, at TESSARY_BRIDGE_IMAGE_UPSTREAM, else
#                 127.0.0.1:7860); it installs nothing
#   prefetch-image-model  says that the image server keeps its own model files
# The other subcommands install runtimes that have no Linux build; they say so and fail.

set -u
umask 077

# One line of output: line breaks in the text (a folder's name may hold them) are shown as
# "\n" and "\r".
say() {
    local text="$*"
    text=${text//$'\n'/\\n}
    text=${text//$'\r'/\\r}
    printf '%s\n' "$text"
}

fail() {
    say "$@"
    exit 1
}

[ $# -ge 3 ] || fail "The runtime script needs the runtime folder, a subcommand and its own folder."
runtime_root=$1
subcommand=$2
script_dir=$3
shift 3
case $runtime_root in /*) ;; *) fail "The runtime folder must be an absolute path." ;; esac
case $script_dir in /*) ;; *) fail "The runtime script's folder must be an absolute path." ;; esac

bridge_dir=$runtime_root/environments/bridge
bridge_program=$bridge_dir/bin/tessary-bridge
shipped_bridge=$script_dir/tessary-bridge
run_dir=$runtime_root/run
log_dir=$runtime_root/logs
bridge_pid_file=$run_dir/bridge.pid
speech_pid_file=$run_dir/speech.pid
speech_dir=$runtime_root/environments/speech
shipped_speech_server=$script_dir/tessary-speech-server

bridge_port=${TESSARY_BRIDGE_PORT:-5300}
case $bridge_port in
'' | *[!0-9]*) fail "TESSARY_BRIDGE_PORT is not a port number." ;;
esac
if [ ${#bridge_port} -gt 5 ] || [ "$bridge_port" -lt 1 ] || [ "$bridge_port" -gt 65535 ]; then
    fail "TESSARY_BRIDGE_PORT is not a port number."
fi

# True while the process runs (a zombie waiting for its parent counts as ended).
process_runs() {
    local state
    [ -r "/proc/$1/stat" ] || return 1
    state=$(sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ]
}

# The process id recorded in a pid file, when that process still runs; nothing otherwise.
recorded_pid() {
    local pid
    [ -f "$1" ] || return 1
    pid=$(head -c 32 "$1" 2>/dev/null | tr -cd '0-9')
    [ -n "$pid" ] || return 1
    process_runs "$pid" || return 1
    printf '%s' "$pid"
}

# The pid recorded in a pid file, when that process still runs the given program (a pid
# reused by another program is never signalled).
managed_pid() {
    local pid executable
    pid=$(recorded_pid "$1") || return 1
    executable=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
    executable=${executable% (deleted)}
    [ "$executable" = "$(readlink -f "$2")" ] || return 1
    printf '%s' "$pid"
}

# The bridge this script started, running the installed program.
managed_bridge_pid() {
    managed_pid "$bridge_pid_file" "$bridge_program"
}

# The image server's address, as the bridge reads TESSARY_BRIDGE_IMAGE_UPSTREAM, into
# image_host and image_port.
image_server_address() {
    local address=${TESSARY_BRIDGE_IMAGE_UPSTREAM:-127.0.0.1:7860}
    address=${address#http://}
    address=${address%%/*}
    local host=${address%:*} port=7860
    [ "$host" != "$address" ] && port=${address##*:}
    [ "$host" = "0.0.0.0" ] && host=127.0.0.1
    [ "$host" = "localhost" ] && host=127.0.0.1
    case $host in
    '' | *[!0-9.]*) fail "TESSARY_BRIDGE_IMAGE_UPSTREAM is not an address on this computer or the local network." ;;
    esac
    case $port in
    '' | *[!0-9]*) fail "TESSARY_BRIDGE_IMAGE_UPSTREAM has no port number." ;;
    esac
    image_host=$host
    image_port=$port
}

# Asks the image server for its models; its status line must say 200.
check_image_server() {
    local host port status
    image_server_address
    host=$image_host
    port=$image_port
    status=$(
        exec 3<>"/dev/tcp/$host/$port" || exit 1
        printf 'GET /sdapi/v1/sd-models HTTP/1.1\r\nHost: %s:%s\r\nConnection: close\r\n\r\n' "$host" "$port" >&3
        IFS= read -r -t 10 line <&3 && printf '%s' "$line"
    ) 2>/dev/null
    case $status in
    "HTTP/1."[01]" 200"*) say "Image server ready at http://$host:$port" ;;
    *) fail "No image server answers at http://$host:$port. Start one that offers the Stable Diffusion web API there, then try again." ;;
    esac
}

port_answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Sends the terminate signal and waits up to 10 seconds, then kills.
stop_process() {
    local pid=$1 tries=0
    kill -TERM "$pid" 2>/dev/null || return 0
    while process_runs "$pid"; do
        tries=$((tries + 1))
        if [ $tries -eq 100 ]; then
            kill -KILL "$pid" 2>/dev/null
        elif [ $tries -ge 150 ]; then
            return 1
        fi
        sleep 0.1
    done
    return 0
}

# Creates a folder below the runtime folder, each missing part private, and refuses a part
# that is a symbolic link or not a folder: what is written there stays in the runtime folder.
runtime_folder() {
    local relative=${1#"$runtime_root"/} folder=$runtime_root part
    [ -d "$runtime_root" ] || mkdir -p -- "$runtime_root" || return 1
    while [ -n "$relative" ]; do
        part=${relative%%/*}
        [ "$part" = "$relative" ] && relative= || relative=${relative#*/}
        folder=$folder/$part
        [ -L "$folder" ] || [ -e "$folder" ] || mkdir -- "$folder" 2>/dev/null
        # Checked after the creation too: another run may have put something there meanwhile.
        if [ -L "$folder" ] || [ ! -d "$folder" ]; then
            return 1
        fi
    done
}

# Removes the regular files and links a killed run of this script left in a folder, by the
# names it gives them: "<prefix>XXXXXX".
remove_staged() {
    local entry
    for entry in "$1"/"$2"??????; do
        if [ -L "$entry" ] || [ -f "$entry" ]; then
            rm -f -- "$entry"
        fi
    done
}

# Appends a line to a file of the runtime folder, never through a link (a link in its place is
# removed first: the folder is ours).
append_line() {
    [ -L "$1" ] && rm -f -- "$1"
    printf '%s\n' "$2" | dd of="$1" oflag=append,nofollow conv=notrunc status=none 2>/dev/null
}

install_bridge() {
    local staged
    if [ ! -f "$shipped_bridge" ] || [ ! -x "$shipped_bridge" ]; then
        fail "This build is missing its local bridge program."
    fi
    runtime_folder "$bridge_dir/bin" || fail "The folder $bridge_dir could not be created."
    remove_staged "$bridge_dir/bin" .tessary-bridge.
    staged=$(mktemp "$bridge_dir/bin/.tessary-bridge.XXXXXX") || fail "The folder $bridge_dir cannot be written."
    # A copy renamed into place: a running bridge keeps its own file.
    if ! cp -- "$shipped_bridge" "$staged" || ! chmod 755 "$staged" || ! mv -f -- "$staged" "$bridge_program"; then
        rm -f -- "$staged"
        fail "The local bridge could not be installed in $bridge_dir."
    fi
    say "Installed the local bridge in $bridge_dir"
}

start_bridge() {
    local pid log tries=0
    [ -x "$bridge_program" ] || fail "The local bridge is not installed. Set up the local runtime first."
    # The shipped bridge replaces an installed one from another version of the app.
    if [ -x "$shipped_bridge" ] && ! cmp -s -- "$shipped_bridge" "$bridge_program"; then
        install_bridge
    fi
    if pid=$(managed_bridge_pid); then
        say "The managed local bridge is already running (process $pid)."
        return 0
    fi
    if port_answers "$bridge_port"; then
        fail "Another program is using port $bridge_port on 127.0.0.1, so the local bridge cannot start."
    fi
    runtime_folder "$log_dir" && runtime_folder "$run_dir" || fail "The folder $runtime_root cannot be written."
    remove_staged "$run_dir" .bridge.pid.
    log=$log_dir/bridge.log
    append_line "$log" "" && append_line "$log" "[$(date '+%Y-%m-%d %H:%M:%S')] starting the local bridge on 127.0.0.1:$bridge_port" ||
        fail "The log $log cannot be written."
    # A session of its own, and no descriptor of this script: the bridge outlives the app, and
    # the caller's output pipe closes when this script ends. The process records its own id
    # before it becomes the bridge, so a bridge never runs unrecorded, wherever this script is
    # stopped; the bridge opens its log without following a link.
    TESSARY_BRIDGE_PORT=$bridge_port setsid /bin/bash -c '
        staged=$(mktemp "$1.XXXXXX") || exit 1
        if ! printf "%s\n" "$$" >>"$staged" || ! mv -f -- "$staged" "$1"; then
            rm -f -- "$staged"
            exit 1
        fi
        exec "$2" --log-file "$3"' tessary-bridge-start "$bridge_pid_file" "$bridge_program" "$log" \
        </dev/null >/dev/null 2>&1 &
    pid=$!
    until port_answers "$bridge_port"; do
        if ! process_runs "$pid"; then
            rm -f -- "$bridge_pid_file"
            tail -n 3 -- "$log"
            fail "The local bridge stopped as it started; see $log."
        fi
        tries=$((tries + 1))
        if [ $tries -ge 300 ]; then
            kill -TERM "$pid" 2>/dev/null
            rm -f -- "$bridge_pid_file"
            fail "The local bridge did not start listening on port $bridge_port within 30 seconds."
        fi
        sleep 0.1
    done
    say "Local bridge started on 127.0.0.1:$bridge_port (process $pid)"
}

stop_bridge() {
    local pid tries=0
    if ! pid=$(managed_bridge_pid); then
        rm -f -- "$bridge_pid_file"
        say "No managed local bridge is running."
        return 0
    fi
    stop_process "$pid" || fail "The managed local bridge (process $pid) did not stop."
    rm -f -- "$bridge_pid_file"
    while port_answers "$bridge_port" && [ $tries -lt 50 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    say "Managed local bridge stopped"
}

# The first of the given programs that is executable, resolved to its file.
first_program() {
    local candidate
    for candidate in "$@"; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && [ -f "$candidate" ] || continue
        readlink -f -- "$candidate"
        return 0
    done
    return 1
}

install_speech() {
    local python espeak
    [ -x "$shipped_speech_server" ] || fail "This build is missing its speech server program."
    python=$(first_program /usr/bin/python3 "$(command -v python3)") ||
        fail "The speech runtime needs the Debian package python3. Install it (sudo apt install python3), then try again."
    espeak=$(first_program /usr/bin/espeak-ng "$(command -v espeak-ng)") ||
        fail "The speech runtime needs the Debian package espeak-ng. Install it (sudo apt install espeak-ng), then try again."
    runtime_folder "$speech_dir/bin" || fail "The folder $speech_dir could not be created."
    # Links renamed into place, so a running server keeps what it started with.
    if ! ln -sfn -- "$python" "$speech_dir/bin/.python.new" || ! mv -fT -- "$speech_dir/bin/.python.new" "$speech_dir/bin/python" ||
        ! ln -sfn -- "$espeak" "$speech_dir/bin/.espeak-ng.new" || ! mv -fT -- "$speech_dir/bin/.espeak-ng.new" "$speech_dir/bin/espeak-ng"; then
        rm -f -- "$speech_dir/bin/.python.new" "$speech_dir/bin/.espeak-ng.new"
        fail "The speech runtime could not be set up in $speech_dir."
    fi
    say "Speech runtime set up in $speech_dir with $python and $espeak"
}

prefetch_speech() {
    [ -x "$speech_dir/bin/espeak-ng" ] || fail "The speech runtime is not installed. Install it first."
    "$speech_dir/bin/espeak-ng" --voices >/dev/null 2>&1 ||
        fail "espeak-ng in $speech_dir does not run. Repair the speech runtime."
    say "espeak-ng voices are ready"
}

# The speech server the app started, running the shipped server program.
managed_speech_pid() {
    managed_pid "$speech_pid_file" "$shipped_speech_server"
}

stop_speech() {
    local pid
    if ! pid=$(managed_speech_pid); then
        rm -f -- "$speech_pid_file"
        say "No speech server is running."
        return 0
    fi
    stop_process "$pid" || fail "The speech server (process $pid) did not stop."
    rm -f -- "$speech_pid_file"
    say "Speech server stopped"
}

case $subcommand in
bridge) install_bridge ;;
start-bridge) start_bridge ;;
stop-bridge) stop_bridge ;;
stop-speech) stop_speech ;;
speech) install_speech ;;
prefetch-speech) prefetch_speech ;;
image) check_image_server ;;
prefetch-image | prefetch-image-model)
    fail "The image server keeps its own model files, and Tessary cannot place a model where it reads them. Add the model to the image server's models folder, then refresh the models." ;;
image-flux3 | prefetch-upscale)
    fail "The local image runtimes have no Linux build in this version of Tessary." ;;
upscale | text | prefetch-text)
    fail "The managed MLX runtimes need a Mac with Apple silicon; they have no Linux build." ;;
*) fail "The runtime script has no subcommand \"$subcommand\"." ;;
esac
