/*
 * Tests FileTrack, the list entry for an audio file in the documents folder, together with its
 * rename and volume screens. Each fixture points IGROOVEBIX_HOME at a temporary folder; trackFor
 * writes a ramp WAV there, rebuilds the FileInDocumentsManagedContext listing the folder, and
 * builds the track from that entry. The track is given the null audio driver and an upload editor
 * factory that records the SoundCloudInformationObject it is handed. Actions go through
 * perform(key): 1 deletes, 3 returns the rename screen, 4 returns the upload editor.
 */
#include "soundcloud/screens/file_track.h"

#include "controls/file_browser_drawing.h"
#include "platform/notify/notification_center.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/navigation_controller.h"
#include "soundcloud/screens/audio_file_player.h"
#include "tests/soundcloud/screens/players_test_support.h"
#include "support/scoped_environment.h"

using namespace tssc;
namespace fs = std::filesystem;

namespace {

struct Updates : ListBrowserTrackDelegate {
  int count = 0;
  // Counts the times the track tells its delegate it changed, for example after a rename.
  void listBrowserTrackUpdated(ListBrowserTrack&) override { ++count; }
};

// A documents folder ($IGROOVEBIX_HOME) with WAV files and their list.
class FileTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("IGROOVEBIX_HOME", folder.path().string());
    // Runs on the documents folder set in the environment, so the list built in trackFor reads the
    // temporary folder.
    platform::RunLoop::main().setClock(nullptr);
  }
  void TearDown() override {
    // Tracks are dropped before the list because each one holds a raw pointer to it (list.get()).
    tracks.clear();
    list.reset();
    env.restore();
    platform::RunLoop::main().drain();
  }
  // Writes the file and rebuilds the list, so the new file is listed; index is its place in that
  // list, and -1 means the file was not found.
  std::shared_ptr<FileTrack> trackFor(const std::string& name, size_t frames = 441) {
    igbtest::writeRampWav(folder.path() / name, frames);
    list = std::make_unique<FileInDocumentsManagedContext>(std::vector<std::string>{"wav"});
    const int64_t index = list->indexForFileURL(folder.path() / name);
    EXPECT_GE(index, 0);
    auto track = FileTrack::trackWithTrackInfo(list->fileObjectAt(static_cast<size_t>(index)), list.get());
    track->setPlayerDrivers({platform::AudioDriver::Null});
    track->setUploadEditorFactory([this](std::shared_ptr<SoundCloudInformationObject> info) {
      uploads.push_back(info);
      return std::make_shared<platform::NavigationController>(std::make_shared<platform::ViewController>());
    });
    tracks.push_back(track);
    return track;
  }
  igbtest::TemporaryFolder folder{"igb-players"};
  igbtest::ScopedEnvironment env;
  std::unique_ptr<FileInDocumentsManagedContext> list;
  std::vector<std::shared_ptr<FileTrack>> tracks;
  std::vector<std::shared_ptr<SoundCloudInformationObject>> uploads;
};

}  // namespace

TEST_F(FileTrackTest, AnswersItsFileAndItsActions) {
  auto track = trackFor("Song.wav");
  EXPECT_EQ(track->information(0)->stringValue(), "Song.wav");
  EXPECT_EQ(track->information(1)->stringValue(), (folder.path() / "Song.wav").string());
  EXPECT_EQ(track->information(2)->stringValue(), "Song.wav");
  for (int32_t key : {3, 13, 14, -1}) EXPECT_FALSE(track->information(key).has_value());
  // Of the keys -1 to 12, only 1, 3, 4, 9 and 11 can be performed.
  for (int32_t a = -1; a <= 12; ++a)
    EXPECT_EQ(track->canPerform(a), a == 1 || a == 3 || a == 4 || a == 9 || a == 11) << a;
  EXPECT_EQ(track->perform(9), nullptr);
  EXPECT_EQ(track->perform(11), nullptr);
  EXPECT_EQ(track->picture(), nullptr);
}

TEST_F(FileTrackTest, ItsPlayerHasTheFileAttachedReadyAndStopped) {
  auto track = trackFor("Loop.wav", 441);
  auto delegate = std::make_shared<igbtest::RecordingPlayerDelegate>();
  auto player = track->createPlayerWithDelegate(delegate);
  auto* file = dynamic_cast<AudioFilePlayer*>(player.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(player->track(), track);
  EXPECT_TRUE(file->hasFile());
  EXPECT_EQ(file->fileFrames(), 441u);
  EXPECT_FALSE(player->isPlaying());
  // Creating the player tells the delegate "accepted" once, and leaves it stopped with all 441
  // frames attached.
  EXPECT_EQ(delegate->told, (std::vector<std::string>{"accepted"}));
  player->play();
  // Playback stops by itself at the end of the file, having played every frame.
  ASSERT_TRUE(igbtest::pumpMainLoopUntil([&] { return !player->isPlaying(); }, 5.0));
  EXPECT_EQ(file->framesPlayed(), 441u);
}

TEST_F(FileTrackTest, DeleteRemovesAListedFileOnly) {
  auto track = trackFor("Gone.wav");
  std::vector<std::string> posted;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      this, "file_remove", [&](const platform::Notification& n) { posted.push_back(n.name); });
  // Deleting removes the file and its list entry and posts one "file_remove" notification.
  EXPECT_EQ(track->perform(1), nullptr);
  EXPECT_FALSE(fs::exists(folder.path() / "Gone.wav"));
  EXPECT_EQ(list->count(), 0u);
  EXPECT_EQ(posted.size(), 1u);
  // No longer listed: a file of that name made again is left alone.
  igbtest::writeRampWav(folder.path() / "Gone.wav", 10);
  // The track now has no list entry, so deleting again and asking for the rename screen both do
  // nothing.
  EXPECT_EQ(track->perform(1), nullptr);
  EXPECT_TRUE(fs::exists(folder.path() / "Gone.wav"));
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_EQ(track->perform(3), nullptr);  // no rename screen for an unlisted file
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(FileTrackTest, RenameKeepsTheExtensionAndTellsTheDelegateOnce) {
  platform::HeadlessBackend hb({1024, 768}, 1.0);
  auto window = hb.makeWindow();
  auto root = std::make_shared<platform::ViewController>();
  window->setRootViewController(root);
  hb.runPass();
  auto track = trackFor("Song.wav");
  Updates updates;
  track->setDelegate(&updates);
  auto screen = std::dynamic_pointer_cast<FileEditViewController>(track->perform(3));
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->context(), track->trackInfo());
  EXPECT_EQ(screen->persistentStore(), list.get());
  EXPECT_EQ(screen->preferredContentSize(), (platform::Size{460, 114}));
  EXPECT_EQ(screen->supportedInterfaceOrientations(), 24u);
  screen->setModalPresentationStyle(platform::ModalPresentationStyle::Popover);
  screen->popoverPresentationController()->setSourceView(root->view());
  root->presentViewController(screen, false, nullptr);
  hb.runPass();
  // The name field shows the file name without its extension, and saving "Take2" keeps ".wav",
  // renaming Song.wav to Take2.wav.
  ASSERT_EQ(screen->nameField()->text(), "Song");
  screen->nameField()->setText("Take2");
  hb.tap(screen->saveButton()->convertPointTo(screen->saveButton()->bounds().center(), nullptr));
  hb.advance(1.0);
  EXPECT_TRUE(fs::exists(folder.path() / "Take2.wav"));
  EXPECT_FALSE(fs::exists(folder.path() / "Song.wav"));
  EXPECT_EQ(track->information(0)->stringValue(), "Take2.wav");
  // One rename updates the delegate once, and the popover is dismissed.
  EXPECT_EQ(updates.count, 1);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(FileTrackTest, RenameOntoAnExistingNameOrABlankNameKeepsTheFile) {
  igbtest::writeRampWav(folder.path() / "Other.wav", 10);
  auto track = trackFor("Song.wav");
  Updates updates;
  track->setDelegate(&updates);
  // Saving a name already used by another file, or one that is blank or only spaces, leaves the
  // file as it is.
  for (const char* typed : {"Other", "  ", ""}) {
    auto screen = std::make_shared<FileEditViewController>(track->trackInfo(), list.get());
    screen->view();
    screen->nameField()->setText(typed);
    screen->saveButtonPushed();
    EXPECT_TRUE(fs::exists(folder.path() / "Song.wav")) << typed;
  }
  auto cancelled = std::make_shared<FileEditViewController>(track->trackInfo(), list.get());
  cancelled->view();
  cancelled->nameField()->setText("Else");
  // Cancel leaves both files as they were, and none of these attempts reaches the delegate.
  cancelled->cancelButtonPushed();
  EXPECT_TRUE(fs::exists(folder.path() / "Song.wav"));
  EXPECT_TRUE(fs::exists(folder.path() / "Other.wav"));
  EXPECT_EQ(updates.count, 0);
}

TEST_F(FileTrackTest, UploadOpensTheEditorWithTheFileTitleAndTempoFromTheName) {
  struct Case {
    const char* name;
    std::optional<double> tempo;
  } cases[] = {{"Beat BPM128.wav", 128.0}, {"BPMx.wav", 0.0}, {"Plain.wav", std::nullopt},
               {"A BPM96.5 mix.wav", 96.5}, {"BPMinf.wav", 0.0}};
  for (const Case& c : cases) {
    uploads.clear();
    auto track = trackFor(c.name);
    auto screen = track->perform(4);
    auto* nav = dynamic_cast<platform::NavigationController*>(screen.get());
    ASSERT_NE(nav, nullptr) << c.name;
    // The upload editor comes wrapped in a navigation controller whose bar uses the file browser's
    // tint.
    EXPECT_EQ(nav->navigationBar().backgroundColor(), fileBrowserTintColor()) << c.name;
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0]->enabledToTrackUpload());
    EXPECT_FALSE(uploads[0]->enabledToAttach());
    // The title is the whole file name, extension included.
    EXPECT_EQ(uploads[0]->title, std::optional<std::string>(c.name));
    ASSERT_TRUE(uploads[0]->fileURL.has_value());
    EXPECT_EQ(uploads[0]->fileURL->filePath(), folder.path() / c.name);
    EXPECT_EQ(uploads[0]->tempo, c.tempo) << c.name;
  }
}

TEST(VolumeEdit, OneSliderWithItsMarginsStretchingWithTheView) {
  platform::HeadlessBackend hb({1024, 768}, 1.0);
  auto vc = std::make_shared<VolumeEditViewController>();
  EXPECT_EQ(vc->preferredContentSize(), (platform::Size{260, 40}));
  EXPECT_EQ(vc->view()->bounds().size, (platform::Size{260, 40}));
  ASSERT_NE(vc->volumeSlider(), nullptr);
  // The slider keeps 5-point margins on both sides: 260 - 2 * 5 = 250 wide, and 390 once the view
  // is widened to 400.
  EXPECT_EQ(vc->volumeSlider()->frame(), (platform::Rect{5, 9, 250, 22}));
  vc->view()->setFrame({0, 0, 400, 40});
  EXPECT_EQ(vc->volumeSlider()->frame(), (platform::Rect{5, 9, 390, 22}));
  EXPECT_EQ(vc->volumeSlider()->superview(), vc->view());
}
