// The Secret Service store against a real service (gnome-keyring in the test session).

#include <gtest/gtest.h>

#include <string>

#include "platform/credentials/credentials.hpp"

namespace vorla::credentials {
namespace {

// A service name of its own so a developer's real entry is never touched, and accounts of each
// test's own: ctest runs the cases in parallel processes against one keyring.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kEntry = Entry{"VorlaContestEngineTest", test_name() + "-user"};
    kOther = Entry{"VorlaContestEngineTest", test_name() + "-other"};
    store_ = make_secret_service_store();
    auto probe = store_->write(kEntry, "probe");
    if (!probe) {
      GTEST_SKIP() << "no Secret Service reachable (run inside scripts/with-session.sh): "
                   << probe.error().message;
    }
    (void)store_->remove(kEntry);
    (void)store_->remove(kOther);
  }
  void TearDown() override {
    if (store_) {
      (void)store_->remove(kEntry);
      (void)store_->remove(kOther);
    }
  }
  std::shared_ptr<Store> store_;
  Entry kEntry;
  Entry kOther;
};

TEST_F(SecretServiceStoreTest, WriteReadReplaceRemove) {
  ASSERT_TRUE(store_->write(kEntry, "first-token"));
  auto read = store_->read(kEntry);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "first-token");

  ASSERT_TRUE(store_->write(kEntry, "second-token"));
  EXPECT_EQ(store_->read(kEntry).value_or(""), "second-token");

  // Entries are told apart by account.
  EXPECT_EQ(store_->read(kOther).error().kind, StoreError::Kind::NotFound);

  ASSERT_TRUE(store_->remove(kEntry));
  auto gone = store_->read(kEntry);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, StoreError::Kind::NotFound);
}

TEST_F(SecretServiceStoreTest, RemovingAMissingEntryFails) {
  auto removed = store_->remove(kEntry);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, StoreError::Kind::NotFound);
}

TEST_F(SecretServiceStoreTest, SecretBytesComeBackUnchanged) {
  // Control bytes and non-ASCII text are kept as stored; filtering is the reader's business.
  const std::string secret = std::string("tok\nen\x01", 7) + "\xed\x86\xa0\xed\x81\xb0";
  ASSERT_TRUE(store_->write(kEntry, secret));
  EXPECT_EQ(store_->read(kEntry).value_or(""), secret);
}

}  // namespace
}  // namespace vorla::credentials
