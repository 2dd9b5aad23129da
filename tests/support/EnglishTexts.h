#pragma once
// The program's English texts for one test, read from the source tree; the tables found before
// come back afterwards, as the other tests of the same program expect.
#include <gtest/gtest.h>

#include "core/Locale.h"
#include "support/SourceTree.h"

namespace qrtn::test {

class EnglishTexts {
public:
    EnglishTexts() : saved_(Locale::Instance().texts) {
        Locale english;
        EXPECT_TRUE(english.LoadJsonFile(SourceDir() + "/lang/en.json"));
        Locale::Instance().texts = english.texts;
    }
    ~EnglishTexts() { Locale::Instance().texts = saved_; }
    EnglishTexts(const EnglishTexts&) = delete;
    EnglishTexts& operator=(const EnglishTexts&) = delete;

private:
    Locale::Table saved_;
};

}  // namespace qrtn::test
