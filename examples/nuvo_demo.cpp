// Demo host: starts the toolkit, exercises the library and reports what it finds.
#include <cstdio>

#include <jt/JtSharedPtrVec.h>
#include <jt/JtVec.h>
#include <jtk/JtLib.h>
#include <jtk/JtPlatform.h>

extern "C" const char* nuvoUtilsVersionString();

int main() {
  std::printf("nuvoutils %s\n", nuvoUtilsVersionString());
  JtLib::init();
  {
    JtVec<float> v;
    for (int i = 0; i < 1000; ++i) v.append(float(i));
    std::printf("JtVec<float>: %u elements, capacity %u, platform bytes in use %lld\n", v.size(),
                v.capacity(), static_cast<long long>(g_pInstanceJtPlatform->memoryInUse()));
  }
  std::printf("after release: platform bytes in use %lld\n",
              static_cast<long long>(g_pInstanceJtPlatform->memoryInUse()));
  JtLib::fini();
  return 0;
}
