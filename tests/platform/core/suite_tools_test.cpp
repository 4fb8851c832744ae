// Classic collections and the suite's tools.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <rw/RWClassicCString.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/ApiLogLogger.h>
#include <suite/ApiSysFilePath.h>
#include <suite/ApiTypesConversion.h>

namespace {

TEST(OrderedVectorTest, GrowsBy64AndClearsBackTo64) {
  RWClassicTValOrderedVector<int> v;
  EXPECT_EQ(v.capacity(), 64u);
  for (int i = 0; i < 65; ++i) v.insert(i);
  EXPECT_EQ(v.capacity(), 128u);
  EXPECT_EQ(v.entries(), 65u);
  v.clear();
  EXPECT_EQ(v.capacity(), 64u);
  EXPECT_TRUE(v.isEmpty());
}

TEST(OrderedVectorTest, IndexErrorsCarryIndexAndCount) {
  RWClassicTValOrderedVector<double> v;
  v.insert(1.0);
  v.insert(2.0);
  struct Case {
    std::size_t index;
  } cases[] = {{2}, {100}, {static_cast<std::size_t>(-1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    try {
      (void)v[c.index];
      ADD_FAILURE() << "no error";
    } catch (const RWBoundsErr& e) {
      EXPECT_EQ(e.index(), c.index);
      EXPECT_EQ(e.entries(), 2u);
      EXPECT_NE(std::string(e.what()).find("[INDEXERR] Index (" + std::to_string(c.index) + ")"),
                std::string::npos);
    }
  }
  EXPECT_EQ(v.removeAt(0), 1.0);
  EXPECT_THROW(v.removeAt(1), RWBoundsErr);
}

TEST(CStringTest, SubstringsAndSearch) {
  RWClassicCString s("C:\\parts\\valve.jt");
  EXPECT_EQ(s.last('\\'), 8u);
  EXPECT_EQ(std::string(s(9, 100).data()), "valve.jt");
  EXPECT_THROW(s(99, 1), RWBoundsErr);
}

TEST(FilePathTest, HostingDirectoryWithEitherSeparator) {
  struct Case {
    const char* path;
    const char* dir;
  } cases[] = {{"a/b/c.jt", "a/b"},   {"a\\b\\c.jt", "a\\b"}, {"a/b\\c.jt", "a/b"},
               {"/c.jt", "/"},        {"c.jt", ""},          {"C:\\x.jt", "C:\\"},
               {"a//b.jt", "a"},      {"dir/", "dir"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ApiSysFilePath(c.path).hostingDirPath(), c.dir);
  }
  EXPECT_EQ(ApiSysFilePath("a/b\\c.jt").fileName(), "c.jt");
}

TEST(TypesConversionTest, LogsThenTruncatesCountsThatDoNotFit) {
  ApiLogLogger::instance()->clearRecords();
  EXPECT_EQ(ApiTypesConversion::toInt(static_cast<std::size_t>(INT_MAX)), INT_MAX);
  EXPECT_TRUE(ApiLogLogger::instance()->records().empty());
  EXPECT_EQ(ApiTypesConversion::toInt(static_cast<std::size_t>(INT_MAX) + 1), INT_MIN);
  EXPECT_EQ(ApiTypesConversion::toInt((std::size_t(1) << 32) + 7), 7);
  const auto records = ApiLogLogger::instance()->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].channel, "OrvaneToolsLogger");
  EXPECT_EQ(records[0].sourceFile, "Orvane/Tools/Convertors/ApiTypesConversion");
  EXPECT_EQ(records[0].line, 16);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].text, "Data lost from converting size_t to int.");
  ApiLogLogger::instance()->clearRecords();
}

}  // namespace
