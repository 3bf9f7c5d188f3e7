#pragma once
// A test's own store in a temporary folder, with one session to write
// into; closed after the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/db.h"
#include "support/testutil.h"

class StoreWithSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openDB(tmp_.path().string()));
        auto s = dbNewSession("s");
        ASSERT_TRUE(s);
        session_ = *s;
    }
    void TearDown() override { closeDB(); }
    std::filesystem::path storeFile() const { return tmp_.path() / "recorder.db"; }

    testutil::TempDir tmp_;
    std::int64_t session_ = 0;
};
