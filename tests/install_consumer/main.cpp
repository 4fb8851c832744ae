#include <cstdio>

#include <jt/JtVec.h>
#include <jtk/JtLib.h>

extern "C" const char* nuvoUtilsVersionString();

int main() {
  JtLib::init();
  JtVec<int> v;
  v.append(1);
  std::printf("host linked nuvoutils %s, %u element\n", nuvoUtilsVersionString(), v.size());
  v.setLength(0);
  v.shrink();
  JtLib::fini();
  return 0;
}
