// Library version, reported to hosts.
#include <NuVoUtilsExport.h>

extern "C" NUVO_API const char* nuvoUtilsVersionString() { return "0.1.0"; }
