#include <gtest/gtest.h>

#include <set>

#include "ElfSymbols.h"
#include "PluginHarness.h"

namespace {

TEST(Exports, EveryPluginDefinesExactlyTheThreeEntryPoints) {
    const std::set<std::string> expected = {"GetPluginInfo", "GetBackupDataRead", "GetBackupDataWrite"};
    for (const auto& deliverable : harness::AllDeliverables()) {
        SCOPED_TRACE(deliverable);
        EXPECT_EQ(DefinedDynamicSymbols(harness::Plugin(deliverable).Path()), expected);
    }
}

TEST(Exports, AllSevenLoadIntoOneProcessAndKeepTheirOwnIdentity) {
    std::set<std::wstring> names;
    std::vector<harness::StoragePtr> storages;
    harness::RecordingLog log;
    harness::MapLink link;
    for (const auto& deliverable : harness::AllDeliverables()) {
        const LoadedPlugin& plugin = harness::Plugin(deliverable);
        InfoPtr info(plugin.GetPluginInfo());
        ASSERT_NE(info, nullptr) << deliverable;
        names.insert(info->GetPluginName());
        storages.push_back(harness::MakeStorage(deliverable, &log, &link));
        ASSERT_NE(storages.back(), nullptr) << deliverable;
    }
    // Had two libraries bound to each other's copy of the shared code, some
    // description would repeat another's.
    EXPECT_EQ(names.size(), harness::AllDeliverables().size());
    for (auto& storage : storages) EXPECT_EQ(storage->MoveFile(L"a", L"b"), Result::NotSupported);
}

}  // namespace
