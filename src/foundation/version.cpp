// Library version, reported to hosts.
#include <NuVoUtilsVersion.h>

extern "C" NUVO_API const char* nuvoUtilsVersionString() { return NUVO_UTILS_VERSION_STRING; }
