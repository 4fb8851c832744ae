// Installs the JT file format (partition loader and saver) when the toolkit library
// is loaded, so that opening a partition works as soon as the toolkit is started.
#include "JtFileBridge.h"

namespace jtbridge {

void install() {
  JtPartition::setLoader([](JtPartition& p, JtByteStream& s, const JtStorageLocation& l) {
    return loadPartitionFromStream(p, s, l);
  });
  JtPartition::setSaver([](const JtPartition& p, JtByteStream& s) { return savePartitionToStream(p, s); });
}

namespace {
// Runs at library load; the partition's hook slots are function statics, so the
// order of static initialisation does not matter.
const bool s_installed = (install(), true);
}  // namespace

}  // namespace jtbridge
