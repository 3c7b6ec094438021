/* Export and import of the names that cross library boundaries. */
#ifndef XPS_EXPORT_H
#define XPS_EXPORT_H

#if defined(_WIN32)
#define XPS_EXPORT __declspec(dllexport)
#define XPS_IMPORT __declspec(dllimport)
#else
#define XPS_EXPORT __attribute__((visibility("default")))
#define XPS_IMPORT
#endif

/* Each host library defines its BUILDING_ macro while it compiles itself. */
#if defined(BUILDING_XPSPKG)
#define PKG_API XPS_EXPORT
#else
#define PKG_API XPS_IMPORT
#endif
#if defined(BUILDING_XPSUT)
#define UT_API XPS_EXPORT
#else
#define UT_API XPS_IMPORT
#endif
#if defined(BUILDING_XPSHEAP)
#define HEAP_API XPS_EXPORT
#else
#define HEAP_API XPS_IMPORT
#endif

#endif
