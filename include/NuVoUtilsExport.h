// Symbol visibility of the library: everything is hidden unless marked NUVO_API.
#pragma once

#if defined(_WIN32)
#  if defined(NUVO_BUILDING_LIBRARY)
#    define NUVO_API __declspec(dllexport)
#  else
#    define NUVO_API __declspec(dllimport)
#  endif
#else
#  define NUVO_API __attribute__((visibility("default")))
#endif
