/*
 * scancore SANE backend: debug messages.
 *
 * Like every SANE backend, the backend stays quiet unless SANE_DEBUG_SCANCORE
 * asks for messages: 1 for errors, 2 for the steps of a scan, 3 for details.
 * They go to standard error, one line each, prefixed "[scancore] ".
 */
#ifndef SCANCORE_SANE_DEBUG_H
#define SCANCORE_SANE_DEBUG_H

namespace scancore_sane {

/* The level asked for by SANE_DEBUG_SCANCORE (0 when unset), read once. */
int debug_level();

/* Writes one message when `level` is at most the level asked for. */
void debug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace scancore_sane

#endif
