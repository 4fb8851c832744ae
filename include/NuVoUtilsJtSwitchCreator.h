// NuVoUtilsJtSwitchCreator: joins two JT files under a switch node and saves them as
// a third, so that a viewer can flip between two versions of a part (two levels of
// detail, two states) stored in one file.
//
//   NuVoUtilsJtSwitchCreator join("a.jt", "b.jt", "out/ab.jt");
//   if (!join.execute()) { /* the reason is on the toolkit's log stream */ }
//
// The output holds the second file's partition with one child, a JtSwitch carrying
// the properties "VoSwitch" = "VoSwitch" and the measurement units "Millimeters",
// over [a copy of the first file's content, the second file's content], child 0
// selected. Each file's content keeps its own properties, units included. An input
// is valid when it opens (NuVoUtilsInterface::OpenJt) into a partition with exactly
// one child, a metadata node (OrbMetaDataNode).
//
// Paths may use '/' or '\' between folders. The inputs are only read; the output is
// written by the toolkit's safe save (a temporary file renamed over the target), in
// the JT version that the files' stored data asks for: files whose stored B-rep, XT
// or PMI segments belong to two JT generations cannot be joined.
//
// While execute runs, the toolkit's global object aliasing is off; it is restored
// to what it was on every path, errors included. Not for use from several threads
// at once (the aliasing switch and OpenJt's settings are process-wide).
#pragma once

#include <NuVoUtilsExport.h>
#include <rw/RWClassicCString.h>

class JtPartition;
class OrbMetaDataNode;

class NUVO_API NuVoUtilsJtSwitchCreator {
public:
  // Copies the three paths. The first construction in the process starts the
  // toolkit (NuVoUtilsInterface::JtInitialize); later ones do not.
  NuVoUtilsJtSwitchCreator(RWClassicCString const& firstPath, RWClassicCString const& secondPath,
                           RWClassicCString const& outputPath);
  NuVoUtilsJtSwitchCreator(const NuVoUtilsJtSwitchCreator& other);
  NuVoUtilsJtSwitchCreator& operator=(const NuVoUtilsJtSwitchCreator& other);
  ~NuVoUtilsJtSwitchCreator();

  // Builds and saves the output file. Returns true only when both inputs are valid,
  // the switch was built and the file was saved. Returns false, writing nothing,
  // when an input does not open or is not valid, when the output names the same
  // file as an input (or as a file an input assembly refers to), and when the save
  // fails (an existing output is then left as it was). Every failure writes a line
  // on the toolkit's log stream.
  // @throw Jt::StdException from the toolkit while the first file's content is
  //        copied (a part whose stored B-rep cannot be read); nothing is written.
  bool execute() const;

private:
  bool isValidJt(JtPartition const* partition) const;
  bool getCombinedEmptyPartition(JtPartition* partition) const;
  bool createNewHierarchy(JtPartition* target, JtPartition const* first, JtPartition const* second) const;
  bool appendOMDtoJtSwitch(JtPartition* target, OrbMetaDataNode const* first, OrbMetaDataNode* second) const;

  RWClassicCString firstPath_;
  RWClassicCString secondPath_;
  RWClassicCString outputPath_;
};
