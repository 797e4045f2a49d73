#ifndef KAVIQUARN_EXPORT_H
#define KAVIQUARN_EXPORT_H

// The libraries are built with hidden visibility: only what is marked with
// this macro (the exported API classes and their factories) is visible.
#if defined(__GNUC__)
#define KAVIQUARN_API __attribute__((visibility("default")))
#else
#define KAVIQUARN_API
#endif

#endif
