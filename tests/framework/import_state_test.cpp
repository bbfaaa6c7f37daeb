/*
 * Checks the settings and per-entity records that an import keeps about its source. The filter
 * test covers the shared instance's starting values and how a LAS class number maps to a filter
 * entry. The record test follows one record from current into perEntity under the entity's name,
 * until the end of the run empties both.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "framework/import_state.h"

using namespace LMX;

namespace {

TEST(ImportSourceState, StateAtLoadAndClassFilter) {
    const ImportSourceState& state = ImportSourceState::Instance();
    EXPECT_FALSE(state.recordPointSources);
    EXPECT_EQ(state.farFromOriginDistance, 10000.0);
    EXPECT_EQ(state.lasClassFilter, std::vector<bool>(19, true));
    EXPECT_TRUE(state.perEntity.empty());
    EXPECT_TRUE(state.current.IsEmpty());
    // Classes 0..18 are kept, 19..31 dropped; 32 and above (8-bit classes) are kept unless their
    // own entry after the 19 says otherwise.
    EXPECT_TRUE(state.KeepsLasClass(0));
    EXPECT_TRUE(state.KeepsLasClass(18));
    EXPECT_FALSE(state.KeepsLasClass(19));
    EXPECT_FALSE(state.KeepsLasClass(31));
    for (int c : {32, 64, 130, 255}) EXPECT_TRUE(state.KeepsLasClass(uint8_t(c))) << c;

    ImportSourceState page;
    // A filter shorter than the class range drops classes past its end, such as 5, while 40 is
    // kept because there is no entry for the high classes.
    page.lasClassFilter.assign(3, false);
    page.lasClassFilter[2] = true;
    EXPECT_TRUE(page.KeepsLasClass(2));
    EXPECT_FALSE(page.KeepsLasClass(1));
    EXPECT_FALSE(page.KeepsLasClass(5));
    EXPECT_TRUE(page.KeepsLasClass(40));
    // The one extra entry decides for classes from 32 up; 19 stays dropped whatever it says.
    page.lasClassFilter.assign(ImportSourceState::kLasClassCount + 1, true);
    page.lasClassFilter[ImportSourceState::kLasHighClassEntry] = false;
    EXPECT_FALSE(page.KeepsLasClass(40));
    EXPECT_FALSE(page.KeepsLasClass(255));
    EXPECT_FALSE(page.KeepsLasClass(19));
    EXPECT_TRUE(page.KeepsLasClass(18));
}

TEST(ImportSourceState, CurrentRecordMovesIntoPerEntity) {
    ImportSourceState state;
    // Nothing read (an STL file): nothing stored.
    EXPECT_FALSE(state.StoreCurrentFor("Mesh"));
    EXPECT_TRUE(state.perEntity.empty());

    state.current.offset = {20000, 0, 0};
    state.current.pointClasses = {2, 2, 6};
    // Remember the buffer address: a moved vector keeps it, a copy would have another.
    const uint8_t* data = state.current.pointClasses.data();
    EXPECT_TRUE(state.StoreCurrentFor("Scan"));
    EXPECT_TRUE(state.current.IsEmpty());
    ASSERT_EQ(state.perEntity.count("Scan"), 1u);
    EXPECT_EQ(state.perEntity["Scan"].pointClasses.data(), data);  // handed over, not copied
    EXPECT_EQ(state.perEntity["Scan"].offset, (Vec3{20000, 0, 0}));

    // A NaN offset counts as set; a record of the same name is replaced.
    state.current.offset = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
    EXPECT_TRUE(state.StoreCurrentFor("Scan"));
    EXPECT_TRUE(std::isnan(state.perEntity["Scan"].offset.x));
    // The old classes are gone, so the new record replaces the old one instead of merging with it.
    EXPECT_TRUE(state.perEntity["Scan"].pointClasses.empty());

    // Fill current again so that ending the run has both a stored and a pending record to clear.
    state.current.pointScanIndex = {0, 1};
    state.EndImportRun();
    EXPECT_TRUE(state.perEntity.empty());
    EXPECT_TRUE(state.current.IsEmpty());
}

}  // namespace
