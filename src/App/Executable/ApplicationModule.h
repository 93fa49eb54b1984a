#pragma once

class QApplication;
class QElapsedTimer;

// The app is a module that the tessary program opens while its application object connects to
// the display: the libraries the app needs beyond Qt Widgets (Qt Network and its Kerberos and
// proxy libraries, the keychain, Qt Concurrent) are mapped and relocated on a second thread in
// that time instead of before main. The program makes the application object and hands it
// over; the module does everything else and returns the exit status.
using ApplicationModuleEntry = int(QApplication &application, const QElapsedTimer &sinceStart);

inline constexpr char applicationModuleEntryName[] = "tessaryRunApplication";

// Run by the same second thread once the module is open, while the application object is still
// being made: reads ahead what the first window shows of the stored data.
using StartupPreparation = void();

inline constexpr char startupPreparationName[] = "tessaryPrepareStartup";
