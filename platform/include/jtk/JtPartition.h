// Partitions: groups whose contents come from one JT file.
//
// Opening reads the file's bytes through the storage layer (the current storage
// manager's stream manager and its raw byte stream) and hands them to the installed
// partition loader, which builds the scene below the partition. Without a loader,
// or when the loader refuses the bytes, opening fails cleanly. Saving hands the
// partition and a byte stream open for writing to the installed saver.
//
// Nested partitions: a loader leaves the partitions that the file refers to as
// unopened JtPartition children carrying their file name (setFileName); they are
// opened by openAllPartitions, which resolves each name against its parent
// partition's location.
#pragma once

#include <atomic>
#include <functional>

#include <jt/JtSharedPtr.h>
#include <jtk/JtGroup.h>
#include <jtk/JtStorage.h>

class JtPartition;

// Builds `partition`'s contents from the JT bytes in `stream` (positioned at 0);
// `location` is where they came from. True when the bytes were JT data and the
// scene was built; on false the partition must be left without children.
using JtPartitionLoader =
    std::function<bool(JtPartition& partition, JtByteStream& stream, const JtStorageLocation& location)>;
// Writes `partition` (and its subtree) as JT data to `stream`; true on success.
using JtPartitionSaver = std::function<bool(const JtPartition& partition, JtByteStream& stream)>;

class JtPartition : public JtGroup {
  JT_DECLARE_TYPE(JtPartition)
public:
  // When false, loaders leave shape data to be read on first access. Atomic, so
  // partitions may be opened on several threads while one of them sets it.
  static std::atomic<bool> _autoLoadShapes;

  JtPartition() = default;

  // A new partition with the contents of the JT data at location; parent (may be
  // null) is the partition that refers to it. out holds the new partition (one
  // reference) on success and is emptied on failure. False when the location is
  // null, cannot be opened or read, no loader is installed, or the loader refuses
  // the data. Raises nothing of its own.
  static bool openPartition(JtStorageLocation* location, JtPartition* parent, Jt::SharedPtr<JtPartition>& out);
  // The same for a location spec string, made into a location by the
  // current manager's createLocationSpec.
  static bool openPartition(const JtString& spec, JtPartition* parent, Jt::SharedPtr<JtPartition>& out);
  // Opens every unopened nested partition below partition (recursive: also those
  // the nested files bring), each name resolved against its parent partition's
  // location (relative names in the parent's folder, "../" included; absolute names
  // as they stand). A nested file that is missing, unreadable or cannot be resolved
  // makes the result false; the others are still opened. Raises nothing of its own.
  static bool openAllPartitions(JtPartition* partition, bool recursive = true);
  // Writes the partition to its storage location through the installed saver.
  // False without a location, a saver, or when writing fails.
  static bool saveAllPartitions(JtPartition* partition);

  // Where the partition's data lives (held counted).
  bool setStorageLocation(JtStorageLocation* location);
  JtStorageLocation* storageLocation() const { return location_.get(); }
  // The file name the partition was referred to by (nested partitions).
  const JtString& fileName() const { return fileName_; }
  void setFileName(const JtString& name) { fileName_ = name; }
  // True once its contents were read (or when it was built in memory: a partition
  // made by a builder counts as opened).
  bool isOpened() const { return opened_; }
  void setOpened(bool o) { opened_ = o; }

  // Why the calling thread's last openPartition failed, in words for a log line:
  // "not found", "is a directory", "not a JT file: ...", "truncated at byte N: ..."
  // and so on; empty after an open that succeeded. A loader that refuses the data
  // states its reason with _setOpenFailure before it returns false.
  static const JtString& lastOpenFailure();
  static void _setOpenFailure(const JtString& why);

  // Loader and saver seams of the JT file format.
  static void setLoader(JtPartitionLoader loader);
  static bool hasLoader();
  static JtPartitionLoader loader();
  static void setSaver(JtPartitionSaver saver);
  static bool hasSaver();
  static JtPartitionSaver saver();

  JtNode* _shallowCopy(bool) const override { return new JtPartition(*this); }

protected:
  JtPartition(const JtPartition& o) = default;

private:
  // Reads location's bytes into this partition through the loader.
  bool loadFrom(const JtStorageLocation& location);

  Jt::SharedPtr<JtStorageLocation> location_;
  JtString fileName_;
  bool opened_ = true;
};
