// The one place that includes Python.h: the stable ABI (3.10) is selected before the include,
// so every file of the module compiles against the limited API only.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030A0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
