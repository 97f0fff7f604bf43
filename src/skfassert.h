// SKF_ASSERT_CONNECTED(hDev_): the debug check, Windows build only, that a
// device is connected before its handle goes to a driver call that needs
// one. Every caller connects first; only a driver that reports a successful
// SKF_ConnectDev without writing a handle can make it fire. The Linux build
// checks nothing here.
#pragma once

#ifdef _WIN32
#include <cassert>
#define SKF_ASSERT_CONNECTED(hDev) assert(hDev)
#else
#define SKF_ASSERT_CONNECTED(hDev) ((void)0)
#endif
