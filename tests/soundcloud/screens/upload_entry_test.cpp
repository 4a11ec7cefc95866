// The way into an upload: the editor opens at once when signed in, after a
// sign-in otherwise, and an alert explains why when it cannot.

#include "soundcloud/screens/ts_upload_entry.h"

#include "sharing_screens_fixture.h"

using namespace tssc;

namespace {

// Adds a way to open the upload entry from the root screen, and to find the editor it presented,
// on top of the sharing screens fixture.
class UploadEntryTest : public SharingScreensTest {
 protected:
  // The login presenter is static on TSSoundCloudAPI. It is cleared before the base teardown so
  // that a lambda holding a finished test's locals cannot be called later.
  void TearDown() override {
    TSSoundCloudAPI::setLoginPresenter(nullptr);
    SharingScreensTest::TearDown();
  }
  // Asks for the editor on the fixture's audio at tempo 128. Every callback, even one with a null
  // editor, bumps told and keeps what it was given. The single runPass lets the first queued step
  // run before the test checks anything.
  void openEntry() {
    TSUploadEntry::presentUploadEditor(*root, audio, 128.0, [this](std::shared_ptr<SoundCloudInfoEditViewController> e) {
      ++told;
      editor = std::move(e);
    });
    hb->runPass();
  }
  // Returns null when nothing is presented, or when the presented screen is not a navigation
  // controller whose top screen is the editor.
  SoundCloudInfoEditViewController* shownEditor() const {
    auto* nav = dynamic_cast<platform::NavigationController*>(root->presentedViewController());
    return nav ? dynamic_cast<SoundCloudInfoEditViewController*>(nav->topViewController()) : nullptr;
  }
  int told = 0;
  std::shared_ptr<SoundCloudInfoEditViewController> editor;
};

// With an account loaded, the callback fires once and hands over the very editor that is on
// screen, already filled from the file name and tempo.
TEST_F(UploadEntryTest, SignedInTheEditorOpensWithTheFileAndTempo) {
  signInAndLoad();
  openEntry();
  hb->advance(0.5);
  ASSERT_NE(shownEditor(), nullptr);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(editor.get(), shownEditor());
  EXPECT_TRUE(editor->information()->enabledToTrackUpload());
  EXPECT_FALSE(editor->information()->enabledToAttach());
  EXPECT_EQ(editor->information()->fileURL->filePath(), audio);
  EXPECT_EQ(editor->information()->title, "Groove BPM128.wav");
  EXPECT_EQ(editor->information()->tempo, 128.0);
  EXPECT_TRUE(editor->uploadButtonItem()->isEnabled());
}

TEST_F(UploadEntryTest, NotSignedInTheLoginComesFirstAndTheEditorAfterASignIn) {
  TSSoundCloudAPI::LoginCompletion pending;
  int asked = 0;
  TSSoundCloudAPI::setLoginPresenter([&](const platform::URL&, TSSoundCloudAPI::LoginCompletion done) {
    ++asked;
    pending = std::move(done);
  });
  ASSERT_NE(TSSoundCloudAPI::sharedInstance(), nullptr);
  openEntry();
  // Not signed in, the entry goes to the presenter, and nothing is presented until the stored
  // completion is called.
  ASSERT_TRUE(igbtest::pumpMainLoopUntil([&] { return asked == 1; }));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // A cancelled sign-in opens nothing and says nothing.
  pending(platform::Error::make("SCUIErrorDomain", 100, "Canceled by user."));
  hb->runPass();
  // After a cancel error, the callback still runs once but with a null editor, and no alert is
  // shown.
  EXPECT_FALSE(hb->alertVisible());
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(editor, nullptr);

  openEntry();
  ASSERT_TRUE(igbtest::pumpMainLoopUntil([&] { return asked == 2; }));
  // The account must exist before the completion reports success, or the entry would find no
  // sign-in to go on.
  ASSERT_TRUE(signIn());
  pending(std::nullopt);
  hb->advance(0.5);
  ASSERT_NE(shownEditor(), nullptr);
  EXPECT_EQ(told, 2);
}

// Runs with no login presenter set, so the entry can only fail and say why.
TEST_F(UploadEntryTest, WithoutALoginScreenOrClientKeysAnAlertExplains) {
  ASSERT_NE(TSSoundCloudAPI::sharedInstance(), nullptr);
  openEntry();
  ASSERT_TRUE(waitForAlert());
  EXPECT_EQ(hb->alertTitle(), "Error");
  EXPECT_EQ(hb->alertMessage(), "No sign-in screen is available.");
  EXPECT_EQ(root->presentedViewController(), nullptr);
  hb->answerAlert(0);

  // cleanup drops the shared API. The info dictionary rewritten without SCSecretKey then makes the
  // next open fail on the missing key.
  TSSoundCloudAPI::cleanup();
  writeInfo({{"SCConsumerKey", platform::Value("consumer-key")}});
  openEntry();
  // This second alert is checked without waiting, so it must already be up after openEntry's
  // single pass.
  ASSERT_TRUE(hb->alertVisible());
  EXPECT_EQ(hb->alertTitle(), "Error");
  EXPECT_EQ(hb->alertMessage(), "SCSecretKey is not assigned. Please define it at Info.plist");
  hb->answerAlert(0);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // told counts both failed opens, so the callback runs even when no editor is made.
  EXPECT_EQ(told, 2);
}

}  // namespace
