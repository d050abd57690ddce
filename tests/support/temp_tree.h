#pragma once
// A GoogleTest fixture with a fresh directory under /tmp, laid out by the test
// like /proc or /usr/share (Write creates the folders a path needs) and
// removed afterwards. Test thread only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tivaro::test {

class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tivaro_tree.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    // Writes text to the file at `relative` below the root.
    void Write(const std::string& relative, const std::string& text) {
        const std::filesystem::path path = m_root + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    std::string m_root;
};

}  // namespace tivaro::test
