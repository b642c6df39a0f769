// Where the "Neural Amp" finds a model its settings name by a relative path, and what it says
// while it has none: the patch's folder first, then the folder chosen for neural amp models;
// found nowhere, the refusal names the places looked in, and the module stays silent with the
// reason on its underflow line.
#include "patch/ResourceLocation.h"
#include "tests/NamModuleFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace nam_model_path_tests
{
using namespace tonvexa::test;

// The folder chosen for neural amp models, as the folders page records it; none for {}.
void ChooseModelsFolder (const juce::File& folder)
{
    const auto bookmark = resourceBookmarkFile (NAMModule::kResourceKind);
    bookmark.deleteFile();
    if (folder == juce::File())
        return;
    bookmark.getParentDirectory().createDirectory();
    bookmark.replaceWithText (folder.getFullPathName());
}

struct ModelPlaces
{
    juce::File patchFolder = dataFolder().getChildFile ("path-patch");
    juce::File modelsFolder = dataFolder().getChildFile ("path-models");
    juce::File besidePatch = patchFolder.getChildFile ("amps/gain.nam");
    juce::File inModels = modelsFolder.getChildFile ("amps/gain.nam");

    ModelPlaces()
    {
        patchFolder.deleteRecursively();
        modelsFolder.deleteRecursively();
        patchFolder.createDirectory();
        modelsFolder.createDirectory();
    }
    ~ModelPlaces() { ChooseModelsFolder ({}); }
};
} // namespace nam_model_path_tests

TEST (NAMModelPath, ARelativePathIsTakenBesideThePatchThenInTheModelsFolder)
{
    using namespace nam_model_path_tests;
    ModelPlaces places;
    struct Case
    {
        const char* name;
        bool besidePatch, inModels, modelsFolderChosen;
        const juce::File* expected; // null: no model
    };
    const Case cases[] = {
        { "beside the patch", true, false, false, &places.besidePatch },
        { "beside the patch first", true, true, true, &places.besidePatch },
        { "in the models folder", false, true, true, &places.inModels },
        { "in a models folder not chosen", false, true, false, nullptr },
        { "nowhere", false, false, true, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        places.besidePatch.deleteFile();
        places.inModels.deleteFile();
        for (const auto& [wanted, file] : { std::pair { c.besidePatch, places.besidePatch }, std::pair { c.inModels, places.inModels } })
            if (wanted)
            {
                file.getParentDirectory().createDirectory();
                file.replaceWithText (IdentityModel());
            }
        ChooseModelsFolder (c.modelsFolderChosen ? places.modelsFolder : juce::File());

        NamFixture f;
        f.host.api->GetPatchInfo()->name = places.patchFolder.getChildFile ("amp.patch").getFullPathName().toStdString();
        (void) f.host.api->TakeNotification();
        f.Make ({}, "{\nfile : \"amps/gain.nam\"\nenable : 1\n}\n");
        f.Start();
        if (c.expected != nullptr)
        {
            EXPECT_TRUE (f.module->IsModelLoaded());
            EXPECT_EQ (f.module->GetModelPath(), c.expected->getFullPathName().toStdString());
            EXPECT_EQ (f.host.api->TakeNotification(), "");
            EXPECT_EQ (f.module->NoModelReason(), "");
            continue;
        }
        std::string looked = places.besidePatch.getFullPathName().toStdString();
        if (c.modelsFolderChosen)
            looked += ", " + places.inModels.getFullPathName().toStdString();
        const auto refusal = "Neural Amp file amps/gain.nam: not found (looked in " + looked + ")";
        EXPECT_EQ (f.host.api->TakeNotification(), refusal);
        EXPECT_NE (ReadLog (*f.host.api).find ("Error: " + refusal + "\n"), std::string::npos);
        EXPECT_FALSE (f.module->IsModelLoaded());
        EXPECT_EQ (f.module->GetModelPath(), "");

        // Its specified silence, and the underflow line says why.
        DedoridAudioBlock block;
        for (int k = 0; k < 3; ++k)
        {
            NamFixture::FillMono (block, k, [] (int n) { return Sine (n); });
            f.Process (block, false);
            EXPECT_TRUE (std::all_of (block.mono->samples, block.mono->samples + NamFixture::kBlock,
                                      [] (float s) { return s == 0.0f; }));
        }
        f.module->ServiceMessageThread();
        EXPECT_EQ (ReadLog (*f.host.api), "Neural Amp underflow (3 blocks): no model (Neural Amp file amps/gain.nam: not found)\n");
    }
}

// A model that does not load is refused with its cause; the module without a model names it.
TEST (NAMModelPath, ADamagedModelIsRefusedWithItsCause)
{
    using namespace nam_model_path_tests;
    NamFixture f;
    f.Make();
    f.Start();
    EXPECT_EQ (f.module->NoModelReason(), "no model chosen");
    (void) f.host.api->TakeNotification();
    ReadLog (*f.host.api);
    const auto broken = WriteModelFile ("broken.nam", "{ \"version\": \"0.5.4\", \"architecture\": ");
    testing::internal::CaptureStderr();
    f.module->LoadFile (broken);
    (void) testing::internal::GetCapturedStderr();
    const auto notice = f.host.api->TakeNotification();
    EXPECT_EQ (notice.rfind ("Neural Amp model " + broken + " could not be loaded: ", 0), 0u) << notice;
    EXPECT_GT (notice.size(), ("Neural Amp model " + broken + " could not be loaded: ").size()) << "the cause follows";
    EXPECT_EQ (ReadLog (*f.host.api), "Error: " + notice + "\n");
    EXPECT_EQ (f.module->NoModelReason(), "no model (" + notice + ")");

    f.module->LoadFile (WriteModelFile ("good.nam", IdentityModel()));
    EXPECT_TRUE (f.module->IsModelLoaded());
    EXPECT_EQ (f.module->NoModelReason(), "");
}
