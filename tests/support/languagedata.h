#pragma once
// Language data of the tests' own for the settings' check: "deu" and "eng"
// only, in a folder that TESSDATA_PREFIX names for the object's life.
#include "support/testutil.h"

struct FakeLanguageData {
    FakeLanguageData() {
        for (const char* name : {"deu.traineddata", "eng.traineddata"}) testutil::writeFile(dir.file(name), "x");
        testutil::setMode(dir.path(), 0755);  // also for the tests' unprivileged user
    }
    testutil::TempDir dir;
    testutil::ScopedEnv env{"TESSDATA_PREFIX", dir.path().string().c_str()};
};
