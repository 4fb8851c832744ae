// Switch-node file builder: the saved structure and properties, invalid inputs,
// outputs that are inputs or cannot be written, aliasing kept on every path, path
// forms, and two samples joined and read again.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <NuVoUtilsJtSwitchCreator.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtGlobalObjectAliasTable.h>
#include <jtk/JtGroup.h>
#include <jtk/JtLib.h>
#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtPartition.h>
#include <jtk/JtProperty.h>
#include <jtk/JtStdException.h>
#include <jtk/JtStorage.h>
#include <pfs/SceneBuilder.h>

#include "construction_test_support.h"

namespace {

namespace fs = std::filesystem;
using construction_test::Triangle;
using pfs::MeshSpec;
using pfs::SceneBuilder;

// Joins two small JT files with the switch creator and checks the saved file, the log and the
// aliasing setting. SetUp writes a.jt and b.jt into a temporary folder and keeps their bytes;
// tests run execute on such paths, read the output back through reopen and compare names, units
// and sorted triangles with the inputs. The log stream, the aliasing flag and the partition loader
// are global to the process, so small scope objects change them and put them back, even when an
// assertion leaves the test early or an exception passes through.
class LogCapture {
public:
  // The previous stream is stored before the body redirects the log to text_, so captures can nest
  // as long as they end in reverse order.
  LogCapture() : old_(Jt::LogStreamMgr::s_pOStream) { Jt::LogStreamMgr::s_pOStream = &text_; }
  ~LogCapture() { Jt::LogStreamMgr::s_pOStream = old_; }
  std::string text() const { return text_.str(); }

private:
  std::ostream* old_;
  std::ostringstream text_;
};

// Sets the global aliasing flag for a scope and restores the earlier value at its end. Tests run
// with both settings, since execute has to leave the flag as it found it, whether on or off.
class Aliasing {
public:
  explicit Aliasing(bool on) : old_(Jt::GlobalObjectAliasTable::isGlobalObjectAliasingEnabled()) {
    Jt::GlobalObjectAliasTable::setEnableGlobalObjectAliasing(on);
  }
  ~Aliasing() { Jt::GlobalObjectAliasTable::setEnableGlobalObjectAliasing(old_); }
  // Reads the global flag, not the value given to an Aliasing object, so after execute it shows
  // what the call left behind.
  static bool on() { return Jt::GlobalObjectAliasTable::isGlobalObjectAliasingEnabled(); }

private:
  bool old_;
};

// A file that cannot be opened gives an empty string. Binary mode keeps the bytes unconverted, so
// two results can be compared exactly.
std::string bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A missing property and one that is not a string both give "(none)", so a failed comparison
// prints something readable and no null is dereferenced.
std::string text(const JtPropAtom* a) {
  return a != nullptr && a->isA(JtStringPropAtom::classTypeID()) ? static_cast<const JtStringPropAtom*>(a)->value().str()
                                                                  : std::string("(none)");
}

// The key is a new atom made only for this lookup, which works because properties are found by the
// key's value and not by its address.
std::string stringProp(const JtNode* n, const char* key) {
  Jt::SharedPtr<JtPropAtom> k(new JtStringPropAtom(JtString(key)));
  return text(n->getPropValue(k.get()));
}

std::string nameOf(const JtNode* n) { return text(n->getPropValue(Jt::jtPropName)); }

// The triangles of every tri-strip shape below root (each shape once), sorted.
std::vector<Triangle> triangles(const JtNode* root) {
  std::vector<Triangle> out;
  // A return inside the callback skips only the current node; the walk goes on to the others.
  construction_test::walkOnce(root, [&](const JtNode* n) {
    if (!n->isA(JtTriStripSet::classTypeID())) return;
    Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(n)->getTopoMesh();
    if (!m) return;
    const std::vector<Triangle> t = construction_test::stripTriangles(*m);
    out.insert(out.end(), t.begin(), t.end());
  });
  std::sort(out.begin(), out.end());
  return out;
}

// The opened partition arrives with a reference of its own. The shared pointer adds a second
// before unref drops the first, so the result is the sole owner.
Jt::SharedPtr<JtPartition> reopen(const std::string& path) {
  JtPartition* raw = NuVoUtilsInterface::OpenJt(path.c_str());
  Jt::SharedPtr<JtPartition> p(raw);
  NuVoUtilsInterface::unref(raw);
  return p;
}

// Temporary folder with small JT files written by the toolkit: a.jt and b.jt are
// valid inputs (a partition over one named metadata node with a part and a shape).
class SwitchCreatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/nuvo_switch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    a_ = dir_ + "/a.jt";
    b_ = dir_ + "/b.jt";
    // The inputs differ in name, units and number of quads (2 and 3), so scenes that were swapped
    // or saved twice would show up in the comparisons.
    ASSERT_TRUE(save(input("A", 2, "Inches").get(), a_));
    ASSERT_TRUE(save(input("B", 3, "Millimeters").get(), b_));
    aBytes_ = bytesOf(a_);
    bBytes_ = bytesOf(b_);
  }
  void TearDown() override {
    // This reaches the folder itself but not what is in it: a test that locks a subfolder has to
    // unlock it again.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // Name and units go on the metadata node and not on the partition, because that node is what
  // becomes a child of the switch in the joined file.
  static Jt::SharedPtr<JtPartition> input(const char* name, int quads, const char* units) {
    Jt::SharedPtr<OrbMetaDataNode> top = SceneBuilder::metaData(
        {SceneBuilder::part({SceneBuilder::triStripSet(SceneBuilder::ribbon(quads)).get()}, "part").get()});
    SceneBuilder::setName(top.get(), name);
    Jt::SharedPtr<JtPropAtom> u(new JtStringPropAtom(JtString(units)));
    top->addProperty(Jt::jtPropMeasurementUnits, u.get(), true);
    return SceneBuilder::partition({top.get()});
  }
  static bool save(JtPartition* p, const std::string& path) {
    // saveAllPartitions writes to the partition's storage location, so the location has to be set
    // first.
    Jt::SharedPtr<JtStorageLocation> loc(new JtFSStorageLocation(JtString(path)));
    p->setStorageLocation(loc);
    return JtPartition::saveAllPartitions(p);
  }
  // The folder's entries other than the inputs.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "a.jt" && n != "b.jt") out.push_back(n);
    }
    return out;
  }
  void expectInputsUntouched() const {
    EXPECT_EQ(bytesOf(a_), aBytes_);
    EXPECT_EQ(bytesOf(b_), bBytes_);
  }

  std::string dir_, a_, b_, aBytes_, bBytes_;
};

TEST_F(SwitchCreatorTest, SavesBothScenesUnderASwitchSelectingTheFirst) {
  for (bool aliasing : {false, true}) {
    Aliasing scope(aliasing);
    const std::string out = dir_ + "/out.jt";
    LogCapture log;
    ASSERT_TRUE(NuVoUtilsJtSwitchCreator(a_, b_, out).execute()) << log.text();
    EXPECT_EQ(Aliasing::on(), aliasing);
    expectInputsUntouched();

    Jt::SharedPtr<JtPartition> p = reopen(out);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->numChildren(), 1);
    ASSERT_TRUE(p->child(0)->isA(JtSwitch::classTypeID()));
    const auto* sw = static_cast<const JtSwitch*>(p->child(0));
    EXPECT_EQ(sw->selectedChild(), 0);
    EXPECT_EQ(stringProp(sw, "VoSwitch"), "VoSwitch");
    // The switch has units of its own: Millimeters here, although its first scene is in Inches.
    EXPECT_EQ(text(sw->getPropValue(Jt::jtPropMeasurementUnits)), "Millimeters");
    ASSERT_EQ(sw->numChildren(), 2);
    // Each scene keeps its own name, units and triangles.
    Jt::SharedPtr<JtPartition> a = reopen(a_), b = reopen(b_);
    // These are borrowed pointers into p, a and b, which have to stay alive until the loop is
    // done.
    const JtNode* kids[2] = {sw->child(0), sw->child(1)};
    const JtNode* want[2] = {a->child(0), b->child(0)};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(kids[i]->isA(OrbMetaDataNode::classTypeID()));
      EXPECT_EQ(nameOf(kids[i]), nameOf(want[i]));
      EXPECT_EQ(text(kids[i]->getPropValue(Jt::jtPropMeasurementUnits)),
                text(want[i]->getPropValue(Jt::jtPropMeasurementUnits)));
      EXPECT_EQ(triangles(kids[i]), triangles(want[i]));
      // Two empty lists would also compare equal, so this makes sure that there was geometry to
      // compare.
      EXPECT_FALSE(triangles(kids[i]).empty());
    }
    // The second pass must find no output from the first, or a save that wrote nothing could go
    // unnoticed.
    fs::remove(out);
  }
}

// One input of each kind of fault, in either place: false, nothing written,
// aliasing as before, a reason logged.
TEST_F(SwitchCreatorTest, InvalidInputsWriteNothing) {
  const std::string two = dir_ + "/two.jt", group = dir_ + "/group.jt", notJt = dir_ + "/text.jt";
  // Both files can be read but have the wrong shape: two children under the partition in one, a
  // plain group instead of a metadata node in the other.
  ASSERT_TRUE(save(SceneBuilder::partition({SceneBuilder::metaData().get(), SceneBuilder::metaData().get()}).get(), two));
  ASSERT_TRUE(save(SceneBuilder::partition({SceneBuilder::group().get()}).get(), group));
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // creator opens the file.
  std::ofstream(notJt) << "not a JT file";
  const std::string bad[] = {dir_ + "/missing.jt", two, group, notJt, dir_};
  for (bool aliasing : {false, true}) {
    Aliasing scope(aliasing);
    for (const std::string& x : bad) {
      for (bool first : {true, false}) {
        const std::string out = dir_ + "/out.jt";
        LogCapture log;
        // The faulty path x takes the first place, then the second, with a valid file in the
        // other. Five faults, two places and two aliasing settings make 20 runs.
        EXPECT_FALSE(NuVoUtilsJtSwitchCreator(first ? x : a_, first ? b_ : x, out).execute()) << x;
        EXPECT_FALSE(fs::exists(out)) << x;
        EXPECT_EQ(Aliasing::on(), aliasing);
        EXPECT_NE(log.text().find("NuVoUtilsJtSwitchCreator: \"" + x + "\""), std::string::npos) << log.text();
      }
    }
  }
  expectInputsUntouched();
}

// The inputs are read while the output is written: an output naming one of them,
// however spelled, is refused before anything is written.
TEST_F(SwitchCreatorTest, RefusesAnOutputThatIsAnInput) {
  const std::string link = dir_ + "/link.jt";
  fs::create_symlink(a_, link);
  // The last three spellings reach an input through a dot, through the parent folder and through a
  // symbolic link, so comparing the path strings alone would not find them.
  const std::string outs[] = {a_, b_, dir_ + "/./b.jt", dir_ + "/../" + fs::path(dir_).filename().string() + "/a.jt",
                              link};
  for (const std::string& out : outs) {
    LogCapture log;
    EXPECT_FALSE(NuVoUtilsJtSwitchCreator(a_, b_, out).execute()) << out;
    EXPECT_NE(log.text().find("the output is the input file"), std::string::npos) << log.text();
  }
  // Nor a file that an input assembly reads its parts from.
  const std::string assembly = dir_ + "/asm.jt";
  ASSERT_TRUE(save(SceneBuilder::partition({SceneBuilder::metaData({SceneBuilder::nestedPartition("b.jt").get()}).get()}).get(),
                   assembly));
  // Without this check the refusal below would prove little: the nested partition has children
  // only if b.jt was really found next to the assembly.
  ASSERT_TRUE(reopen(assembly)->child(0)->child(0)->numChildren() > 0);  // b.jt was opened in it
  LogCapture log;
  EXPECT_FALSE(NuVoUtilsJtSwitchCreator(assembly, a_, b_).execute());
  EXPECT_NE(log.text().find("the output is the input file"), std::string::npos) << log.text();
  fs::remove(assembly);
  expectInputsUntouched();
  EXPECT_EQ(strayFiles(), std::vector<std::string>{"link.jt"});
  // The same file as both inputs is fine.
  EXPECT_TRUE(NuVoUtilsJtSwitchCreator(a_, a_, dir_ + "/aa.jt").execute());
}

TEST_F(SwitchCreatorTest, ASaveThatFailsLeavesNoFileAndSaysSo) {
  // A folder that does not exist, a path that treats the file a.jt as a folder, and a folder
  // without a file name.
  std::vector<std::string> outs = {dir_ + "/no/such/folder/out.jt", a_ + "/out.jt", dir_ + "/"};
  const std::string locked = dir_ + "/locked";
  fs::create_directory(locked);
  if (geteuid() != 0) {  // the superuser writes anywhere
    // Read and execute without write: the folder can be listed and entered, but no file can be
    // created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    outs.push_back(locked + "/out.jt");
  }
  for (bool aliasing : {false, true}) {
    Aliasing scope(aliasing);
    for (const std::string& out : outs) {
      LogCapture log;
      EXPECT_FALSE(NuVoUtilsJtSwitchCreator(a_, b_, out).execute()) << out;
      EXPECT_EQ(Aliasing::on(), aliasing);
      EXPECT_NE(log.text().find("NuVoUtilsJtSwitchCreator: \"" + out + "\""), std::string::npos) << log.text();
    }
  }
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(locked));
  expectInputsUntouched();
}

TEST_F(SwitchCreatorTest, TakesBothSeparatorsAndBareFileNames) {
  // Only the tail has backslashes. On this platform a backslash is an ordinary character in a file
  // name, so finding sub/out.jt below proves that the path was converted.
  std::string back = dir_ + "\\sub\\out.jt";
  fs::create_directory(dir_ + "/sub");
  ASSERT_TRUE(NuVoUtilsJtSwitchCreator(a_, b_, back).execute());
  EXPECT_TRUE(fs::exists(dir_ + "/sub/out.jt"));
  std::string inputsBack = a_;
  // This turns the leading slash too, which would make the path relative; the next line puts it
  // back, giving a form like /tmp\folder\a.jt.
  std::replace(inputsBack.begin(), inputsBack.end(), '/', '\\');
  inputsBack[0] = '/';  // the root stays a root
  EXPECT_TRUE(NuVoUtilsJtSwitchCreator(inputsBack, b_, dir_ + "/sub/out2.jt").execute());

  // A bare file name is a file in the working folder.
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process, so the result is kept in ok and the old
  // folder restored before anything is checked.
  fs::current_path(dir_);
  const bool ok = NuVoUtilsJtSwitchCreator("a.jt", "b.jt", "bare.jt").execute();
  fs::current_path(cwd);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(fs::exists(dir_ + "/bare.jt"));
}

// A node that refuses to be copied, as a part whose stored B-rep is damaged does.
class UncopyableNode : public JtGroup {
public:
  // No value is returned because throwStdError does not come back: it raises the Jt::StdException
  // that the test below expects.
  JtNode* _shallowCopy(bool) const override {
    JtErrorState::throwStdError("UncopyableNode", "_shallowCopy", "copyable", 5);
  }
};

// Puts the toolkit's partition loader back at the end of a scope.
struct LoaderScope {
  // Stored when the object is made, so a LoaderScope has to be declared before setLoader is
  // called.
  JtPartitionLoader saved = JtPartition::loader();
  ~LoaderScope() { JtPartition::setLoader(saved); }
};

TEST_F(SwitchCreatorTest, AliasingComesBackWhenTheCopyRaises) {
  LoaderScope restore;
  const JtPartitionLoader real = restore.saved;
  // The lambda refers to the local variable real, so it must not be called after this test;
  // restore takes it out again at the end of the body.
  JtPartition::setLoader([&](JtPartition& p, JtByteStream& s, const JtStorageLocation& l) {
    // The real loader goes first, because the partition has no child to add to until its content
    // has been read.
    if (!real(p, s, l)) return false;
    // The first file's content gets a child that cannot be copied.
    if (static_cast<const JtFSStorageLocation&>(l).path().str() == a_) p.child(0)->addChild(new UncopyableNode);
    return true;
  });
  for (bool aliasing : {false, true}) {
    Aliasing scope(aliasing);
    // The error leaves execute as an exception and not as a false result, so the aliasing flag has
    // to be restored on that path as well.
    EXPECT_THROW(NuVoUtilsJtSwitchCreator(a_, b_, dir_ + "/out.jt").execute(), Jt::StdException);
    EXPECT_EQ(Aliasing::on(), aliasing);
    EXPECT_FALSE(fs::exists(dir_ + "/out.jt"));
  }
}

// The first construction of the process started the toolkit; later ones leave it
// as the host has it.
TEST_F(SwitchCreatorTest, StartsTheToolkitOnlyOnce) {
  NuVoUtilsJtSwitchCreator first(a_, b_, dir_ + "/x.jt");
  EXPECT_TRUE(JtLib::isInitialized());
  // Stands for a host that shuts the toolkit down. Neither the next construction nor the copy may
  // start it again.
  JtLib::fini();
  NuVoUtilsJtSwitchCreator second(a_, b_, dir_ + "/x.jt");
  NuVoUtilsJtSwitchCreator copy(second);
  // The state is read before init brings the toolkit back and checked only afterwards, so later
  // tests find it running even if this one fails.
  const bool started = JtLib::isInitialized();
  JtLib::init();
  EXPECT_FALSE(started);
}

// ---------------------------------------------------------------- real data

TEST_F(SwitchCreatorTest, JoinsTwoSamplesOfOneGeneration) {
  CONSTRUCTION_REQUIRE_SAMPLES();
  const std::string s = construction_test::samplesDir();
  const std::string first = s + "/butterflyvalve_v9.5.jt", second = s + "/opening_protection_plate1_jt9.5.jt";
  // The samples are not made by SetUp, so expectInputsUntouched does not cover them and their
  // bytes are taken here, before the join.
  const std::string firstBytes = bytesOf(first), secondBytes = bytesOf(second);
  const std::string out = dir_ + "/joined.jt";
  LogCapture log;
  ASSERT_TRUE(NuVoUtilsJtSwitchCreator(first, second, out).execute()) << log.text();
  EXPECT_EQ(bytesOf(first), firstBytes);
  EXPECT_EQ(bytesOf(second), secondBytes);

  Jt::SharedPtr<JtPartition> p = reopen(out);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->numChildren(), 1);
  ASSERT_TRUE(p->child(0)->isA(JtSwitch::classTypeID()));
  const JtNode* sw = p->child(0);
  EXPECT_EQ(static_cast<const JtSwitch*>(sw)->selectedChild(), 0);
  EXPECT_EQ(stringProp(sw, "VoSwitch"), "VoSwitch");
  EXPECT_EQ(text(sw->getPropValue(Jt::jtPropMeasurementUnits)), "Millimeters");
  ASSERT_EQ(sw->numChildren(), 2);
  Jt::SharedPtr<JtPartition> a = reopen(first), b = reopen(second);
  const JtNode* kids[2] = {sw->child(0), sw->child(1)};
  const JtNode* want[2] = {a->child(0), b->child(0)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(kids[i]->isA(OrbMetaDataNode::classTypeID()));
    EXPECT_EQ(text(kids[i]->getPropValue(Jt::jtPropMeasurementUnits)),
              text(want[i]->getPropValue(Jt::jtPropMeasurementUnits)));
    const std::vector<Triangle> got = triangles(kids[i]), expected = triangles(want[i]);
    // The samples have to bring a real amount of geometry, or equal lists would say little.
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(text(kids[0]->getPropValue(Jt::jtPropMeasurementUnits)), "Inches");
}

// A 9.5 file's stored segments and an 8.0 file's cannot go into one file.
TEST_F(SwitchCreatorTest, RefusesSamplesOfTwoGenerations) {
  CONSTRUCTION_REQUIRE_SAMPLES();
  const std::string s = construction_test::samplesDir();
  const std::string out = dir_ + "/mixed.jt";
  LogCapture log;
  EXPECT_FALSE(NuVoUtilsJtSwitchCreator(s + "/conrod.jt", s + "/butterflyvalve_v9.5.jt", out).execute());
  EXPECT_FALSE(fs::exists(out));
  // Two messages are expected: the reason, and the outcome that the output could not be saved.
  EXPECT_NE(log.text().find("another JT generation"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("could not be saved"), std::string::npos) << log.text();
  // Looks at the whole folder and not just at the output's name, so a partly written file under
  // another name would be found too.
  EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

}  // namespace
