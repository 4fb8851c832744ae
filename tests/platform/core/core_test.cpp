// Platform core: start/stop, errors, kinds, UTF-8 text, the re-entrant lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <jtk/JtErrorState.h>
#include <jtk/JtLib.h>
#include <jtk/JtPlatform.h>
#include <jtk/JtRWLockable.h>
#include <jtk/JtRefCounted.h>
#include <jtk/JtString.h>

namespace {

TEST(JtLibTest, StartIsIdempotentAndStopClearsTheInstance) {
  EXPECT_EQ(g_pInstanceJtPlatform, nullptr);
  EXPECT_TRUE(JtLib::init());
  JtPlatform* first = g_pInstanceJtPlatform;
  ASSERT_NE(first, nullptr);
  const int64_t base = first->memoryInUse();  // JT objects made when the libraries loaded
  first->addToMemory(100);
  EXPECT_TRUE(JtLib::init());  // harmless second start
  EXPECT_EQ(g_pInstanceJtPlatform, first);
  EXPECT_EQ(first->memoryInUse(), base + 100);
  first->removeFromMemory(100);
  JtLib::fini();
  EXPECT_EQ(g_pInstanceJtPlatform, nullptr);
}

TEST(JtErrorStateTest, ThrowCarriesAllFourFieldsAndPendingErrorsRethrowOnce) {
  try {
    JtErrorState::throwStdError("JtBox3", "extendBy", "pBox != 0", 1);
    FAIL();
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.className(), "JtBox3");
    EXPECT_EQ(e.functionName(), "extendBy");
    EXPECT_EQ(e.expression(), "pBox != 0");
    EXPECT_EQ(e.code(), 1);
  }
  JtErrorState::rethrowError();  // nothing pending: returns
  JtErrorState::setPendingError(Jt::makeStdException("void f(int)", "n > 0", 5));
  EXPECT_TRUE(JtErrorState::hasPendingError());
  try {
    JtErrorState::rethrowError();
    FAIL();
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.className(), "");
    EXPECT_EQ(e.functionName(), "void f(int)");
    EXPECT_EQ(e.code(), 5);
  }
  EXPECT_FALSE(JtErrorState::hasPendingError());
}

struct KindA : JtRefCounted {
  JT_DECLARE_TYPE(KindA)
};
struct KindB : KindA {
  JT_DECLARE_TYPE(KindB)
};
JT_DEFINE_TYPE(KindA, JtRefCounted)
JT_DEFINE_TYPE(KindB, KindA)

TEST(JtTypeTest, SubclassesPassTheKindTest) {
  KindB b;
  KindA a;
  EXPECT_TRUE(b.isA(KindA::classTypeID()));
  EXPECT_TRUE(b.isA(JtRefCounted::classTypeID()));
  EXPECT_FALSE(a.isA(KindB::classTypeID()));
  EXPECT_EQ(b.typeID()->className(), JtString("KindB"));
}

TEST(JtStringTest, Utf16RoundTripsAndBadInputIsReplaced) {
  const JtString text("Welle \xC3\xA4 \xE6\xB0\xB4 \xF0\x9F\x94\xA9");  // a-umlaut, CJK, U+1F529
  const std::u16string units = text.toUtf16();
  EXPECT_EQ(units.size(), 12u);  // the last character is a surrogate pair
  EXPECT_EQ(JtString::fromUtf16(units.data(), units.size()), text);
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(JtString::fromUtf16(lone, 3), JtString("a\xEF\xBF\xBD" "b"));
  EXPECT_EQ(JtString("\xC0\x80").toUtf16(), std::u16string(u"\uFFFD"));  // overlong NUL is no NUL
}

TEST(JtStringTest, CharactersAndMultibyteCopies) {
  const JtString name("Zylinderkopf \xC3\x9F\xE6\xB0\xB4");  // sharp s, CJK
  EXPECT_EQ(name.numChars(), 15u);
  char big[64];
  EXPECT_TRUE(name.stringToMbs(big, sizeof big));
  EXPECT_EQ(std::string(big), name.str());
  char small[16];  // room for 15 bytes: the 3-byte character would be cut
  EXPECT_FALSE(name.stringToMbs(small, sizeof small));
  EXPECT_EQ(std::string(small), "Zylinderkopf \xC3\x9F");
}

TEST(RWLockableTest, ReentrantHoldsOfOneThread) {
  Jt::RWLockable lock;
  lock.lockWrite(true);
  lock.lockWrite(true);
  lock.lockRead(true);  // a writer may read
  EXPECT_TRUE(lock.isWriteLocked());
  EXPECT_EQ(lock.writeHoldsOfThisThread(), 2);
  lock.lockRead(false);
  lock.lockWrite(false);
  EXPECT_TRUE(lock.isWriteLocked());
  lock.lockWrite(false);
  EXPECT_FALSE(lock.isWriteLocked());
  lock.lockRead(true);
  lock.lockRead(true);
  lock.lockWrite(true);  // the only reader may upgrade
  lock.lockWrite(false);
  lock.lockRead(false);
  lock.lockRead(false);
  EXPECT_FALSE(lock.isLockedByThisThread());
}

TEST(RWLockableTest, AWriterWaitsForOtherReaders) {
  Jt::RWLockable lock;
  std::atomic<bool> written{false};
  lock.lockRead(true);
  std::thread writer([&] {
    lock.lockWrite(true);
    written = true;
    lock.lockWrite(false);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(written.load());
  lock.lockRead(true);  // re-entrant read while a writer waits
  lock.lockRead(false);
  lock.lockRead(false);
  writer.join();
  EXPECT_TRUE(written.load());
}

}  // namespace
