// Files the import refuses: the user gets the import error and the log says why, naming the file.
#include <fstream>

#include "import_helpers.h"

using namespace kelvane::test;

TEST_F(ImportTest, EveryRefusedFileLeavesItsReasonInTheLog) {
    Connect();
    hostsim::Document* part = NewPart();
    struct Case {
        const char* name;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"nine.asc", "1 2 3 4 5 6 7 8 9\n4 5 6 7 8 9 1 2 3\n", "holds 9"},
        {"empty.stl", "solid empty\nendsolid empty\n", "holds no complete facet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempFile(c.name);
        std::ofstream(path, std::ios::binary) << c.text;
        win32::sim::ClearRecords();
        StartImport({path});
        AcceptAndRun();
        EXPECT_TRUE(FeatureNames(part).empty());
        const auto boxes = win32::sim::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Import Error");
        const std::string log = LogText();
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("Reading " + path + " failed"), std::string::npos) << log;
    }
}
