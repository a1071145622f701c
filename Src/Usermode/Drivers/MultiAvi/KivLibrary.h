// The two board libraries as the ring outputs use them: the MJPEG board through Kivcore and DV
// hardware through Kivdv make the same calls on their own driver and stream classes.
#pragma once

#include "OutputHost.h"

struct KivBoardLibrary {
  using Driver = CKIVDriver;
  using Stream = CKIVStream;
  static constexpr bool kDv = false;
  static constexpr bool kNtOnly = true;
  static Driver& DriverOf(COutputHost& host) { return host.m_Driver; }
};

struct KivDvLibrary {
  using Driver = CKIVDriverDV;
  using Stream = CKIVStreamDV;
  static constexpr bool kDv = true;
  static constexpr bool kNtOnly = false;
  static Driver& DriverOf(COutputHost& host) { return host.m_DriverDV; }
};

// The host's driver object, opened for playback first when it is closed (the result is not
// checked: the call on it then fails).
template <class Library>
typename Library::Driver& OpenedDriver(COutputHost& host) {
  typename Library::Driver& driver = Library::DriverOf(host);
  if (driver.m_hDriver == 0) driver.Open(KIV_WORK_PLAY, nullptr, 0);
  return driver;
}

// The board library runs only on the NT family.
BOOL RunsOnWindowsNT();

// Available when the platform serves the library and its driver object is open (opened here).
template <class Library>
BOOL LibraryAvailable(COutputHost& host) {
  if (Library::kNtOnly && !RunsOnWindowsNT()) return FALSE;
  return OpenedDriver<Library>(host).m_hDriver != 0;
}
