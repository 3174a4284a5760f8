#pragma once
// The open(2) flags and error numbers the core uses, on every system. The Windows C runtime lacks a
// few: its descriptors are inherited only when asked (so O_CLOEXEC is its "no inherit"), its files
// never block, folders cannot be opened as files, and the launcher's own folders hold no links to
// follow; a full disk there is ENOSPC, never a quota.
#include <cerrno>
#include <fcntl.h>

#ifdef _WIN32
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif
#endif
