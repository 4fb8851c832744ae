// Host that hands JT data to the toolkit as a COM stream instead of a path: it
// reads a JT file into memory, makes a memory stream over it, installs the stream
// storage manager, gives the stream location the stream and opens the tag as a
// partition; then it counts the partition's shapes and triangles, beside the same
// file opened from its path.
//
//   nuvo_stream_open [file.jt]     (default: the samples' conrod.jt)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <com/ComStreams.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>
#include <jtk/JtStorage.h>
#include <jtk/JtTopoMesh.h>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsStreamObject.h>
#include <NuVoUtilsStreamStorageLocation.h>
#include <NuVoUtilsStreamStorageManager.h>

namespace {

void count(const JtNode* n, int& shapes, long& triangles) {
  if (n->isA(JtShape::classTypeID())) {
    ++shapes;
    Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(n)->getTopoMesh();
    for (int p = 0; m && p < m->numPrimitives(); ++p)
      if (m->primitiveLength(p) >= 3) triangles += m->primitiveLength(p) - 2;
  }
  for (int i = 0; i < n->numChildren(); ++i) count(n->child(i), shapes, triangles);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(NUVO_SAMPLES_DIR) + "/conrod.jt";
  std::ifstream in(path, std::ios::binary);
  const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::printf("%s: cannot be read\n", path.c_str());
    return 1;
  }

  NuVoUtilsInterface::JtInitialize();
  NuVoUtilsStreamStorageManager* mgr = nullptr;
  NuVoUtilsStreamStorageManager::createInstance(mgr);
  JtStorageManager::install(mgr);

  int status = 1;
  {
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc(new NuVoUtilsStreamStorageLocation);
    loc->setStreamObject(new NuVoUtilsStreamObject(stream));
    stream->Release();  // the stream object keeps its own reference

    Jt::SharedPtr<JtPartition> fromStream;
    JtPartition::openPartition(NuVoUtilsStreamStorageLocation::defaultSpecName(), nullptr, fromStream);
    Jt::SharedPtr<JtPartition> fromPath;
    JtPartition::openPartition(JtString(path), nullptr, fromPath);
    if (fromStream && fromPath) {
      int shapes[2] = {0, 0};
      long triangles[2] = {0, 0};
      count(fromStream.get(), shapes[0], triangles[0]);
      count(fromPath.get(), shapes[1], triangles[1]);
      std::printf("%s\n  from a memory stream: %d shapes, %ld triangles\n  from its path:        %d shapes, %ld triangles\n",
                  path.c_str(), shapes[0], triangles[0], shapes[1], triangles[1]);
      status = shapes[0] == shapes[1] && triangles[0] == triangles[1] ? 0 : 1;
    } else {
      std::printf("%s: did not open (%s)\n", path.c_str(), fromStream ? "path" : "stream");
    }
  }

  JtStorageManager::install(nullptr);
  NuVoUtilsInterface::JtRelease();
  return status;
}
