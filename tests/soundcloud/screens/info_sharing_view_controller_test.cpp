// The sharing screen: the message counter and its limit, switching the
// services on and off through the account store with its refusals, the
// upload with the posts to the chosen services as the service sees them,
// the attachment's order, failure and cancel.

#include "soundcloud/screens/ts_soundcloud_info_sharing_view_controller.h"

#include "sharing_screens_fixture.h"
#include "soundcloud/screens/soundcloud_info_edit_view_controller.h"

using namespace tssc;
using igbtest::formMap;

namespace {

// A device's accounts as the test sets them; answers on a later pass.
class FakeAccountStore : public TSSocialAccountStore {
 public:
  // One call to post, as the screen made it: the service, the endpoint path, the parameters and
  // the optional track id.
  struct Post {
    std::string service, path;
    platform::Dictionary parameters;
    std::optional<int64_t> trackId;
  };
  // Maps a service name to its account names. Having a key at all is what hasAccount reports.
  std::map<std::string, std::vector<std::string>> names;
  // Answers to the access requests, in order (granted when none is left).
  std::vector<bool> answers;
  // Each access request in order, with the options dictionary it carried.
  std::vector<std::pair<std::string, platform::Dictionary>> asked;
  std::vector<Post> posts;

  bool hasAccount(const std::string& s) const override { return names.count(s) > 0; }
  std::vector<std::string> accountNames(const std::string& s) const override {
    auto it = names.find(s);
    return it == names.end() ? std::vector<std::string>{} : it->second;
  }
  // The request is logged at once, but the answer comes on a later main run loop pass. Tests
  // therefore run a pass after a tap before they check the result.
  void requestAccess(const std::string& s, const platform::Dictionary& options, AccessCompletion done) override {
    asked.emplace_back(s, options);
    bool granted = true;
    // Answers are used from the front. Once none are left, every request is granted.
    if (!answers.empty()) {
      granted = answers.front();
      answers.erase(answers.begin());
    }
    platform::RunLoop::main().perform([done, granted] { done(granted); });
  }
  // Only records the post. Nothing is sent to the server.
  void post(const std::string& s, const std::string& path, const platform::Dictionary& p,
            std::optional<int64_t> id) override {
    posts.push_back({s, path, p, id});
  }
};

// Fixture for the sharing screen, built from an upload record ready for sharing with a fake
// account store. The delegate logs each callback the screen makes, in order.
class SharingScreenTest : public SharingScreensTest {
 protected:
  void SetUp() override {
    SharingScreensTest::SetUp();
    // The Facebook app id comes back in the first Facebook access options. The display name
    // appears in the refusal message.
    writeInfo({{"SCConsumerKey", platform::Value("consumer-key")},
               {"SCSecretKey", platform::Value("consumer-secret")},
               {"SCCallbackURL", platform::Value("x-igroovebix://soundcloud/callback")},
               {"SCApplicationID", platform::Value("4242")},
               {"CFBundleDisplayName", platform::Value("iGROOVEBIX")},
               {"FacebookAppID", platform::Value("fb-app-1")}});
    info = std::make_shared<SoundCloudInformationObject>(true, false);
    info->fileURL = platform::URL::fileURLWithPath(audio);
    info->title = "Groove";
    // A new store for each test, so names, answers and logs never carry over.
    store = std::make_shared<FakeAccountStore>();
  }
  // With fakeAccounts false, the screen keeps the account store it has by default.
  void open(bool fakeAccounts = true) {
    screen = std::make_shared<TSSoundCloudInfoSharingViewController>();
    screen->setInformation(info);
    if (fakeAccounts) screen->setAccountStore(store);
    screen->setDelegate(&delegate);
    nav = present(screen);
  }
  // Taps the view's center, converted to window coordinates, then runs a pass so the tap's handler
  // takes effect.
  void tapView(platform::View& v) {
    const platform::Rect b = v.bounds();
    hb->tap(v.convertPointTo({b.midX(), b.midY()}, nullptr));
    hb->runPass();
  }
  // textViewDidChange is called by hand, so the counter and the upload button are worked out again
  // as if the user had typed.
  void setMessage(const std::string& text) {
    screen->messageTextView().setText(text);
    screen->textViewDidChange(screen->messageTextView());
  }
  platform::BarButtonItem& upload() { return *screen->navigationItem().rightBarButtonItem(); }

  // Logs each delegate callback as a word. A failure also logs the error code, as in "failed 401".
  struct RecordingDelegate : TSSoundCloudInfoSharingViewControllerDelegate {
    std::vector<std::string> log;
    void soundCloudInfoSharingViewControllerCanceled(TSSoundCloudInfoSharingViewController&) override {
      log.push_back("canceled");
    }
    void soundCloudInfoSharingViewControllerCompleted(TSSoundCloudInfoSharingViewController&) override {
      log.push_back("completed");
    }
    void soundCloudInfoSharingViewControllerFailed(TSSoundCloudInfoSharingViewController&,
                                                   const platform::Error& e) override {
      log.push_back("failed " + std::to_string(e.code));
    }
  };

  std::shared_ptr<SoundCloudInformationObject> info;
  std::shared_ptr<FakeAccountStore> store;
  std::shared_ptr<TSSoundCloudInfoSharingViewController> screen;
  std::shared_ptr<platform::NavigationController> nav;
  RecordingDelegate delegate;
};

TEST_F(SharingScreenTest, ShownWithPostingOffAndTheMessageVeiled) {
  open();
  EXPECT_EQ(screen->title(), "Share");
  EXPECT_EQ(upload().title(), "Upload");
  EXPECT_EQ(upload().style(), platform::BarButtonItem::Style::Done);
  EXPECT_TRUE(upload().isEnabled());
  EXPECT_FALSE(screen->messageTextView().isEditable());
  EXPECT_EQ(screen->placeholder().text(), TSSoundCloudInfoSharingViewController::kPlaceholderOff);
  EXPECT_DOUBLE_EQ(screen->curtainView().alpha(), 1.0);
  EXPECT_EQ(screen->curtainView().backgroundColor(), platform::Color::rgba(0.8, 0.8, 0.8, 0.75));
  EXPECT_EQ(screen->messageTextView().textColor(), TSSoundCloudInfoSharingViewController::messageColorOff());
  // The counter starts at 110, the number of characters allowed.
  EXPECT_EQ(screen->characterCounterLabel().text(), "110");
  for (auto* label : {&screen->twitterLabel(), &screen->facebookLabel()})
    EXPECT_EQ(label->textColor(), TSSoundCloudInfoSharingViewController::serviceLabelColorOff());
  EXPECT_EQ(screen->twitterLabel().text(), "Twitter");
  EXPECT_EQ(screen->facebookLabel().text(), "Facebook");
  EXPECT_FALSE(screen->twitterButton().isSelected());
}

// The counter counts UTF-16 units. 110 ASCII letters, or 55 emoji of two units each, leave exactly
// 0 and keep upload on. One more unit gives -1, turns upload off and switches the counter colour.
TEST_F(SharingScreenTest, TheCounterShowsWhatIsLeftAndPastTheLimitUploadIsOff) {
  open();
  const std::string emoji = "\xF0\x9F\x8E\xB5";  // two UTF-16 units
  struct Case {
    std::string text;
    std::string counter;
    bool enabled;
  };
  std::string fiftyFive;
  for (int i = 0; i < 55; ++i) fiftyFive += emoji;
  for (const Case& c : std::vector<Case>{{"", "110", true},
                                         {std::string(110, 'a'), "0", true},
                                         {std::string(111, 'a'), "-1", false},
                                         {fiftyFive, "0", true},
                                         {fiftyFive + "a", "-1", false},
                                         {"short", "105", true}}) {
    setMessage(c.text);
    EXPECT_EQ(screen->characterCounterLabel().text(), c.counter);
    EXPECT_EQ(upload().isEnabled(), c.enabled) << c.counter;
    EXPECT_EQ(screen->characterCounterLabel().textColor(),
              c.enabled ? TSSoundCloudInfoSharingViewController::counterColorWithinLimit()
                        : TSSoundCloudInfoSharingViewController::counterColorPastLimit());
  }
}

// With two Twitter accounts, switching on shows the first name, asks for access with no options,
// makes the message editable and lifts the curtain. Switching off asks again and puts everything
// back.
TEST_F(SharingScreenTest, TwitterSwitchesOnWithTheAccountsNameAndOffAgain) {
  store->names["Twitter"] = {"alice", "bob"};
  open();
  tapView(screen->twitterButton());
  hb->runPass();
  EXPECT_TRUE(screen->twitterButton().isSelected());
  EXPECT_EQ(screen->twitterLabel().text(), "alice");
  EXPECT_EQ(screen->twitterLabel().textColor(), TSSoundCloudInfoSharingViewController::serviceLabelColorOn());
  EXPECT_TRUE(screen->messageTextView().isEditable());
  EXPECT_DOUBLE_EQ(screen->curtainView().alpha(), 0.0);
  EXPECT_EQ(screen->placeholder().text(), TSSoundCloudInfoSharingViewController::kPlaceholderOn);
  EXPECT_EQ(screen->messageTextView().textColor(), TSSoundCloudInfoSharingViewController::messageColorOn());
  ASSERT_EQ(store->asked.size(), 1u);
  EXPECT_TRUE(store->asked[0].second.empty()) << "Twitter asks with no options";
  // Typing: the placeholder goes when editing begins.
  tapView(screen->messageTextView());
  EXPECT_EQ(screen->placeholder().text(), "");
  hb->typeText("hello");
  EXPECT_EQ(screen->characterCounterLabel().text(), "105");
  screen->messageTextView().resignFirstResponder();
  // Off again (access is asked again): name back, veiled, read-only.
  tapView(screen->twitterButton());
  hb->runPass();
  EXPECT_FALSE(screen->twitterButton().isSelected());
  EXPECT_EQ(screen->twitterLabel().text(), "Twitter");
  EXPECT_EQ(screen->twitterLabel().textColor(), TSSoundCloudInfoSharingViewController::serviceLabelColorOff());
  EXPECT_FALSE(screen->messageTextView().isEditable());
  EXPECT_DOUBLE_EQ(screen->curtainView().alpha(), 1.0);
  // The placeholder stays empty when switched off, because the message already has text.
  EXPECT_EQ(screen->placeholder().text(), "") << "the message has text";
  EXPECT_EQ(store->asked.size(), 2u);
}

// With no account there is an alert and no access request. Facebook asks twice, and a refusal at
// either step leaves it off. The first ask carries the app id and the "email" permission. The
// second asks for publish_actions to friends.
TEST_F(SharingScreenTest, MissingAccountsAndRefusalsAreExplainedAndChangeNothing) {
  open();
  tapView(screen->facebookButton());
  ASSERT_TRUE(hb->alertVisible());
  EXPECT_EQ(hb->alertTitle(), "Error");
  EXPECT_EQ(hb->alertMessage(),
            "There is no Facebook account linked with this device. To activate it, go to Settings.app and select "
            "Facebook.");
  EXPECT_EQ(hb->alertButtons(), (std::vector<std::string>{"OK"}));
  hb->answerAlert(0);
  EXPECT_FALSE(screen->facebookButton().isSelected());
  EXPECT_TRUE(store->asked.empty());

  // Facebook asks twice: the basic permission, then publishing to friends.
  store->names["Facebook"] = {"Ann Example"};
  struct Case {
    std::vector<bool> answers;
    size_t asks;
  };
  // Refused on the first ask, only 1 request is made. Granted and then refused, 2 are made.
  for (const Case& c : std::vector<Case>{{{false}, 1}, {{true, false}, 2}}) {
    store->asked.clear();
    store->answers = c.answers;
    tapView(screen->facebookButton());
    hb->runPass();
    ASSERT_TRUE(hb->alertVisible());
    EXPECT_EQ(hb->alertMessage(),
              "iGROOVEBIX is not allowed to use your Facebook account. To activate it, go to Settings.app and select "
              "Facebook.");
    hb->answerAlert(0);
    EXPECT_FALSE(screen->facebookButton().isSelected());
    EXPECT_EQ(store->asked.size(), c.asks);
  }
  // Once the answers are used up, both requests are granted and Facebook switches on.
  store->asked.clear();
  tapView(screen->facebookButton());
  hb->runPass();
  EXPECT_TRUE(screen->facebookButton().isSelected());
  EXPECT_EQ(screen->facebookLabel().text(), "Ann Example");
  ASSERT_EQ(store->asked.size(), 2u);
  const platform::Dictionary& first = store->asked[0].second;
  EXPECT_EQ(first.at(kTSFacebookAppIdKey).stringValue(), "fb-app-1");
  EXPECT_EQ(first.at(kTSFacebookPermissionsKey), platform::Value(platform::Array{platform::Value("email")}));
  EXPECT_FALSE(first.count(kTSFacebookAudienceKey));
  const platform::Dictionary& second = store->asked[1].second;
  EXPECT_EQ(second.at(kTSFacebookPermissionsKey), platform::Value(platform::Array{platform::Value("publish_actions")}));
  EXPECT_EQ(second.at(kTSFacebookAudienceKey).stringValue(), "friends");
}

// Starts from the editor and uses the screen's own account store, fed by the service's connection
// list: Twitter and Facebook are found, and the tumblr entry is not used. The upload is followed
// by one share POST for each connection, using the same authorization as the upload.
TEST_F(SharingScreenTest, APublicUploadPostsTheLinkToBothConnectionsAndTheAlertClosesEverything) {
  setReply("GET /me/connections.json", 200,
           "[{\"id\":77,\"type\":\"twitter\",\"display_name\":\"dj_tweets\"},"
           "{\"id\":88,\"type\":\"facebook_profile\",\"display_name\":\"DJ Face\"},"
           "{\"id\":99,\"type\":\"tumblr\",\"display_name\":\"other\"}]");
  setReply("POST /tracks/4294967297/shared-to/connections.json", 201, "{}");
  signInAndLoad();
  // From the editor, as the user goes: Next, then Upload here.
  auto editor = std::make_shared<SoundCloudInfoEditViewController>(audio, 128.0, std::string("Groove"));
  nav = present(SoundCloudInfoEditViewController::uploadNavigationController(editor));
  editor->uploadButtonItem()->trigger();
  hb->advance(0.5);
  // The pushed sharing screen is taken from the end of the navigation stack.
  auto shared = std::dynamic_pointer_cast<TSSoundCloudInfoSharingViewController>(nav->viewControllers().back());
  ASSERT_TRUE(shared);
  screen = shared;
  tapView(screen->twitterButton());
  tapView(screen->facebookButton());
  hb->runPass();
  EXPECT_EQ(screen->twitterLabel().text(), "dj_tweets");
  EXPECT_EQ(screen->facebookLabel().text(), "DJ Face");
  setMessage("fresh from the groovebox");
  // Once sending has started, editing the message and pressing the button again start no second
  // upload. Only one POST /tracks.json reaches the server.
  upload().trigger();
  EXPECT_FALSE(upload().isEnabled());
  // Typing on during the upload does not offer a second one.
  setMessage("fresh from the groovebox");
  EXPECT_FALSE(upload().isEnabled());
  screen->uploadButtonPushed();
  // During the upload a Cancel button replaces the back button.
  ASSERT_TRUE(screen->navigationItem().leftBarButtonItem());
  EXPECT_EQ(screen->navigationItem().leftBarButtonItem()->title(), "Cancel");
  EXPECT_TRUE(screen->navigationItem().hidesBackButton());
  EXPECT_EQ(screen->prompt(), "Uploading Audio...");
  ASSERT_TRUE(waitForAlert());
  EXPECT_EQ(hb->alertTitle(), "Upload Complete");
  EXPECT_EQ(hb->alertMessage(), SoundCloudInfoEditViewController::kUploadCompleteMessage);
  ASSERT_TRUE(waitForRequests(3));
  EXPECT_EQ(requestLines(), (std::vector<std::string>{"POST /tracks.json",
                                                      "POST /tracks/4294967297/shared-to/connections.json",
                                                      "POST /tracks/4294967297/shared-to/connections.json"}));
  const auto reqs = sc_.apiRequests();
  EXPECT_EQ(formMap(reqs[0])["track[sharing]"], "public");
  EXPECT_EQ(formMap(reqs[0])["track[title]"], "Groove");
  EXPECT_EQ(formMap(reqs[0])["track[bpm]"], "128.0");
  // The two posts travel side by side: the service may see either first.
  std::map<std::string, std::string> notes;
  // Requests 1 and 2 are the share posts, keyed by connection id. Twitter's note gets the track's
  // link appended, and Facebook's note is the message alone.
  for (size_t i = 1; i < 3; ++i) {
    auto form = formMap(reqs[i]);
    notes[form["connections[][id]"]] = form["sharing_note"];
    EXPECT_EQ(reqs[i].header("Authorization"), reqs[0].header("Authorization"));
  }
  EXPECT_EQ(notes, (std::map<std::string, std::string>{
                       {"77", "fresh from the groovebox https://soundcloud.com/dj/groove"},
                       {"88", "fresh from the groovebox"}}));
  hb->answerAlert(0);
  hb->advance(1.0);
  EXPECT_EQ(root->presentedViewController(), nullptr) << "the editor goes with the sharing screen";
}

// With pattern data attached, the Twitter post goes through the account store right after the
// audio, while "Uploading Data..." is showing. The completion alert waits for the attachment POST.
// The delegate hears "completed" exactly once.
TEST_F(SharingScreenTest, WithPatternDataThePostsGoAfterTheAudioAndTheAlertAfterTheAttachment) {
  signInAndLoad();
  setReply("POST /tracks/4294967297/attachments.json", 201, "{\"id\":5}");
  const auto data = documents() / "pattern.gbd";
  // An 800-byte pattern file, sent unchanged as the attachment.
  std::ofstream(data, std::ios::binary) << std::string(800, 'p');
  info = std::make_shared<SoundCloudInformationObject>(true, true);
  info->fileURL = platform::URL::fileURLWithPath(audio);
  info->dataURL = platform::URL::fileURLWithPath(data);
  info->sharing = true;
  store->names["Twitter"] = {"alice"};
  open();
  tapView(screen->twitterButton());
  hb->runPass();
  setMessage("with data");
  upload().trigger();
  // Waits until the account store has received a post.
  ASSERT_TRUE(igbtest::pumpMainLoopUntil([&] { return !store->posts.empty(); }));
  EXPECT_FALSE(hb->alertVisible()) << "no alert before the attachment";
  ASSERT_EQ(store->posts.size(), 1u);
  EXPECT_EQ(store->posts[0].service, "Twitter");
  EXPECT_EQ(store->posts[0].path, "/1/statuses/update.json");
  EXPECT_EQ(store->posts[0].parameters.at("status").stringValue(), "with data https://soundcloud.com/dj/groove");
  EXPECT_EQ(store->posts[0].trackId, 4294967297LL);
  EXPECT_EQ(screen->prompt(), "Uploading Data...");
  hb->advance(0.3);
  ASSERT_TRUE(waitForAlert());
  EXPECT_EQ(hb->alertTitle(), "Upload Complete");
  EXPECT_EQ(hb->alertMessage(), SoundCloudInfoEditViewController::kUploadCompleteMessage);
  hb->answerAlert(0);
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"POST /tracks.json", "POST /tracks/4294967297/attachments.json"}));
  EXPECT_EQ(formMap(sc_.apiRequests()[1])["attachment[asset_data]"], std::string(800, 'p'));
  EXPECT_EQ(delegate.log, (std::vector<std::string>{"completed"}));
}

// Facebook is switched on before Twitter, yet Twitter posts first. The Facebook post carries the
// message, the track URL as both link and source, the title as name, and a picture URL.
TEST_F(SharingScreenTest, FacebookPostsCarryTheTracksLinkTitleAndPicture) {
  signInAndLoad();
  store->names["Facebook"] = {"Ann"};
  store->names["Twitter"] = {"ann_tw"};
  open();
  tapView(screen->facebookButton());
  tapView(screen->twitterButton());
  hb->runPass();
  setMessage("hi");
  upload().trigger();
  ASSERT_TRUE(waitForAlert());
  EXPECT_EQ(hb->alertTitle(), "Upload Complete");
  EXPECT_EQ(hb->alertMessage(), SoundCloudInfoEditViewController::kUploadCompleteMessage);
  hb->answerAlert(0);
  ASSERT_TRUE(igbtest::pumpMainLoopUntil([&] { return store->posts.size() == 2; }));
  EXPECT_EQ(store->posts[0].service, "Twitter") << "Twitter goes first";
  EXPECT_EQ(store->posts[0].parameters.at("status").stringValue(), "hi https://soundcloud.com/dj/groove");
  const auto& p = store->posts[1];
  EXPECT_EQ(p.service, "Facebook");
  EXPECT_EQ(p.path, "/me/feed");
  EXPECT_EQ(p.parameters.at("message").stringValue(), "hi");
  EXPECT_EQ(p.parameters.at("link").stringValue(), "https://soundcloud.com/dj/groove");
  EXPECT_EQ(p.parameters.at("source").stringValue(), "https://soundcloud.com/dj/groove");
  EXPECT_EQ(p.parameters.at("name").stringValue(), "Groove");
  EXPECT_EQ(p.parameters.at("picture").stringValue(), "https://i1.sndcdn.com/avatar.jpg");
}

// A 401 reply puts the code in the alert title and reports the failure to the delegate. It removes
// Cancel, restores the back button and re-enables upload, and nothing is dismissed.
TEST_F(SharingScreenTest, AFailedUploadIsShownAndTheScreenComposesAgain) {
  signInAndLoad();
  setReply("POST /tracks.json", 401, "{}");
  open();
  upload().trigger();
  ASSERT_TRUE(waitForAlert());
  EXPECT_EQ(hb->alertTitle(), "Error Occurred (401)");
  EXPECT_EQ(delegate.log, (std::vector<std::string>{"failed 401"}));
  EXPECT_FALSE(screen->navigationItem().leftBarButtonItem());
  EXPECT_FALSE(screen->navigationItem().hidesBackButton());
  EXPECT_TRUE(upload().isEnabled());
  hb->answerAlert(0);
  hb->advance(1.0);
  EXPECT_EQ(root->presentedViewController(), nav.get()) << "an error closes nothing";
}

// Cancel, pressed right after starting, tells the delegate once and re-enables upload. No alert
// follows within 0.3 s, and the screen stays presented.
TEST_F(SharingScreenTest, CancelStopsTheUploadAndTellsTheDelegate) {
  signInAndLoad();
  open();
  upload().trigger();
  screen->navigationItem().leftBarButtonItem()->trigger();
  EXPECT_EQ(delegate.log, (std::vector<std::string>{"canceled"}));
  igbtest::pumpMainLoopUntil([] { return false; }, 0.3);
  EXPECT_FALSE(hb->alertVisible());
  EXPECT_TRUE(upload().isEnabled());
  EXPECT_EQ(root->presentedViewController(), nav.get());
}

// An unknown service gets an empty endpoint path, and a service with no connection type gets
// nullopt.
TEST(SharingTexts, MessagesNameTheServiceAndTheApp) {
  EXPECT_EQ(TSSoundCloudInfoSharingViewController::createAlertMessage("Twitter"),
            "There is no Twitter account linked with this device. To activate it, go to Settings.app and select "
            "Twitter.");
  EXPECT_EQ(TSSoundCloudInfoSharingViewController::endpointPath("Twitter"), "/1/statuses/update.json");
  EXPECT_EQ(TSSoundCloudInfoSharingViewController::endpointPath("Facebook"), "/me/feed");
  EXPECT_EQ(TSSoundCloudInfoSharingViewController::endpointPath("MySpace"), "");
  EXPECT_EQ(TSSoundCloudConnectionAccountStore::connectionType("Facebook"), "facebook_profile");
  EXPECT_EQ(TSSoundCloudConnectionAccountStore::connectionType("Tumblr"), std::nullopt);
}

}  // namespace
