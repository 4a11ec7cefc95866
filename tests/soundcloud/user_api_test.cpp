/*
 * Tests for the SoundCloud user record, the TSSoundCloudAPI facade, the error alerts and the
 * bundled Info.plist, run against a scripted fake SoundCloud server. UserTest gives every test its
 * own UserDefaults file and sends each request through serve(), which tests can change between
 * steps. Most tests sign in, start work on a TSSoundCloudUser or the facade, then pump the main
 * loop until the notifications caught by an Announcements object arrive. Tests that check delays
 * swap the main run loop's clock for a virtual one, so a wait passes only when advanceBy steps the
 * clock.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "oauth2/nxoauth2_account_store.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/headless/headless_backend.h"
#include "soundcloud/ts_json.h"
#include "soundcloud/ts_soundcloud_api.h"
#include "soundcloud/ts_soundcloud_path.h"
#include "soundcloud/ts_soundcloud_user.h"
#include "tests/platform/net/net_test_support.h"
#include "tests/soundcloud/soundcloud_test_support.h"

using igbtest::HttpRequest;
using igbtest::HttpResponse;
using igbtest::pumpMainLoopUntil;
using namespace tssc;
using platform::Value;

namespace {

// Records each post of the five SoundCloud names on the default center: every name in order in
// log, and the latest notification of each name in last. It hears only posts made after it is
// built, so tests build it before the call they watch.
struct Announcements {
  Announcements() {
    auto& c = platform::NotificationCenter::defaultCenter();
    for (const char* name : {SCAuthChanged, SCUserOK, SCUserFailed, SCNewActivities, SCUserConnectionOK})
      c.addObserver(this, name, [this](const platform::Notification& n) {
        log.push_back(n.name);
        last[n.name] = n;
      });
  }
  // The observer is registered under this, so removing by this drops the handler for every name
  // and no lambda outlives the captured object.
  ~Announcements() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
  // Counts repeats: two posts of SCUserConnectionOK give 2, which is how tests wait for the second
  // of two loads.
  size_t count(const std::string& name) const { return std::count(log.begin(), log.end(), name); }
  std::vector<std::string> log;
  std::map<std::string, platform::Notification> last;
};

// Fixture for the user and facade tests; fields below are read by serve() and can be changed by a
// test before it triggers requests.
class UserTest : public igbtest::SharingTest {
 protected:
  // The base SetUp runs first because documents() names the folder the defaults file lives in; the
  // API is then pointed at these defaults, and every request is routed through serve().
  void SetUp() override {
    igbtest::SharingTest::SetUp();
    defaults_ = std::make_unique<platform::UserDefaults>(documents() / "UserDefaults.plist");
    TSSoundCloudAPI::setUserDefaultsForTesting(defaults_.get());
    sc_.setScript([this](const HttpRequest& r) { return serve(r); });
  }
  // Cleanup runs and the defaults pointer is handed back as null before defaults_ is destroyed
  // with the fixture, so the API never keeps a pointer to a freed UserDefaults.
  void TearDown() override {
    TSSoundCloudAPI::cleanup();
    TSSoundCloudAPI::setUserDefaultsForTesting(nullptr);
    igbtest::SharingTest::TearDown();
  }
  // Takes mutex_, the lock setMe also holds, so a reply never reads me_ and meStatus_
  // half-changed. GET and PUT of /me.json answer with their own status fields, connections always
  // answer 200, and any other path gets 404.
  HttpResponse serve(const HttpRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.path == "/me.json" && r.method == "GET") return igbtest::FakeService::reply(meStatus_, me_);
    if (r.path == "/me.json" && r.method == "PUT") return igbtest::FakeService::reply(putStatus_, "{}");
    if (r.path == "/me/connections.json") return igbtest::FakeService::reply(200, connections_);
    // Built by hand rather than through reply() so the body is the raw PNG bytes of png_.
    if (r.path == "/avatar.png") {
      HttpResponse res;
      res.body.assign(png_.begin(), png_.end());
      return res;
    }
    return igbtest::FakeService::reply(404, "{}");
  }
  // Counts recorded requests matching both method and path; for example, one PUT and one GET of
  // /me.json give requestsTo("PUT", "/me.json") == 1.
  size_t requestsTo(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (auto& r : sc_.apiRequests()) n += r.method == method && r.path == path;
    return n;
  }
  void setMe(std::string me, int status = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    me_ = std::move(me);
    meStatus_ = status;
  }

  std::mutex mutex_;
  // The id is one above 2^53, past which a double cannot hold every integer, so the exact userID
  // checks show the id is parsed as an integer. avatar_url is null, so by default no avatar is
  // fetched.
  std::string me_ = "{\"id\":9007199254740993,\"username\":\"dj\",\"avatar_url\":null}";
  int meStatus_ = 200;
  int putStatus_ = 200;
  // Two twitter records (ids 1 and 2, only the first with post_publish true) and one myspace
  // record, so tests can tell which of two same-kind records is picked.
  std::string connections_ =
      "[{\"id\":1,\"type\":\"twitter\",\"display_name\":\"@dj\",\"post_publish\":true},"
      "{\"id\":2,\"type\":\"twitter\",\"display_name\":\"@dj2\"},{\"id\":3,\"type\":\"myspace\"}]";
  // A 3 by 1 pixel image, so a picture with pixelWidth 3 proves the avatar came from this reply.
  platform::Data png_ = platform::Image::create(3, 1)->pngData();
  std::unique_ptr<platform::UserDefaults> defaults_;
};

// The sender pointer passed to make comes back as the object of SCUserOK, while SCUserConnectionOK
// carries the user itself.
TEST_F(UserTest, LoadingReadsTheProfileTheAvatarAndTheConnections) {
  ASSERT_TRUE(signIn());
  setMe("{\"id\":9007199254740993,\"username\":\"dj\",\"avatar_url\":\"" + sc_.url("/avatar.png") + "\"}");
  int sender = 0;
  auto user = TSSoundCloudUser::make(std::any(&sender), defaults_.get());
  struct Listener : TSSoundCloudUserListener {
    int heard = 0;
    void soundCloudApiDidLoadedUserConnectionInfo(const platform::Notification&) override { ++heard; }
  } listener;
  user->addListener(&listener);
  Announcements a;
  user->load();
  // Profile and connections load side by side, so the wait is for both counts rather than an
  // order.
  ASSERT_TRUE(pumpMainLoopUntil([&] { return a.count(SCUserOK) == 1 && a.count(SCUserConnectionOK) == 1; }));
  EXPECT_EQ(user->username(), "dj");
  EXPECT_EQ(user->userID(), 9007199254740993LL);
  ASSERT_TRUE(user->picture());
  EXPECT_EQ(user->picture()->pixelWidth(), 3);
  // objectAs returns a pointer to the stored object, so it is dereferenced to get the int* that
  // was passed in.
  EXPECT_EQ(*a.last[SCUserOK].objectAs<int*>(), &sender);
  EXPECT_EQ(*a.last[SCUserConnectionOK].objectAs<TSSoundCloudUser*>(), user.get());
  EXPECT_EQ(listener.heard, 1);
  // The first record of each kind; none for a kind not connected.
  ASSERT_TRUE(user->connection(1));
  EXPECT_EQ(TSSoundCloudConnectionGetter::name(*user->connection(1)), Value("@dj"));
  EXPECT_TRUE(TSSoundCloudConnectionGetter::isReadyToPost(*user->connection(1)));
  EXPECT_EQ(TSSoundCloudConnectionGetter::identifier(*user->twitterConnection()), Value(1));
  EXPECT_FALSE(user->connection(0));
  EXPECT_FALSE(user->facebookConnection());
  EXPECT_FALSE(user->connection(2));
  EXPECT_EQ(user->connections().size(), 3u);
  // The requests (they run side by side, so the server may see them in any
  // order): profile and connections signed, the avatar a plain download.
  std::map<std::string, std::optional<std::string>> seen;
  // Each target maps to its Authorization header, or nullopt when the request carried none.
  for (auto& r : sc_.apiRequests()) seen[r.target] = r.header("Authorization");
  EXPECT_EQ(seen, (std::map<std::string, std::optional<std::string>>{{"/me.json", "OAuth tok-1"},
                                                                      {"/me/connections.json", "OAuth tok-1"},
                                                                      {"/avatar.png", std::nullopt}}));

  // After removeListener, loadConnection still posts SCUserConnectionOK (the count reaches 2), but
  // the listener's count stays at 1.
  user->removeListener(&listener);
  user->loadConnection();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return a.count(SCUserConnectionOK) == 2; }));
  EXPECT_EQ(listener.heard, 1);
}

// Uses the default profile, whose avatar_url is null.
TEST_F(UserTest, AProfileWithoutAvatarStartsNoDownloadAndBadRepliesChangeNothing) {
  ASSERT_TRUE(signIn());
  auto user = TSSoundCloudUser::make({}, defaults_.get());
  Announcements a;
  user->load();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return a.count(SCUserConnectionOK) == 1 && user->username(); }));
  // An extra 0.2 seconds of real time lets a stray SCUserOK or avatar request show up before the
  // checks below.
  pumpMainLoopUntil([] { return false; }, 0.2);
  EXPECT_EQ(a.count(SCUserOK), 0u);
  EXPECT_EQ(user->userID(), 9007199254740993LL);
  EXPECT_FALSE(user->picture());
  EXPECT_EQ(requestsTo("GET", "/avatar.png"), 0u);

  // Replies of the wrong shape leave the record as it was.
  user->soundCloudAPIDidFinishWithData(igbtest::bytesOf("[1]"), {{"name", Value("get_me")}});
  user->soundCloudAPIDidFinishWithData(igbtest::bytesOf("{\"id\":\"x\",\"username\":5}"), {{"name", Value("get_me")}});
  user->soundCloudAPIDidFinishWithData(igbtest::bytesOf("{\"a\":1}"), {{"name", Value("get_myconnection")}});
  user->soundCloudAPIDidFinishWithData(igbtest::bytesOf("not json"), {{"name", Value("get_myconnection")}});
  EXPECT_EQ(user->userID(), 9007199254740993LL);
  EXPECT_EQ(user->username(), "dj");
  EXPECT_EQ(user->connections().size(), 3u);
  EXPECT_EQ(a.count(SCUserConnectionOK), 1u);
}

// A 401 on the profile request signs the account out; accountChanges_ rising is the sign it
// happened.
TEST_F(UserTest, ARefusedTokenOnTheProfileSignsOut) {
  ASSERT_TRUE(signIn());
  setMe("{\"error\":\"401 - Unauthorized\"}", 401);
  auto user = TSSoundCloudUser::make({}, defaults_.get());
  const int before = accountChanges_;
  user->load();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return accountChanges_ > before; }));
  EXPECT_FALSE(scsdk::SCSoundCloud::account());
  // Any other failure leaves the account alone.
  ASSERT_TRUE(signIn());
  // Called directly: a 500 on get_me and a 401 on get_myconnection both keep the account, so only
  // a 401 on the profile signs out.
  user->soundCloudAPIDidFailWithError(platform::Error::make("NXOAuth2HTTPErrorDomain", 500, "x"), {{"name", Value("get_me")}});
  user->soundCloudAPIDidFailWithError(platform::Error::make("NXOAuth2HTTPErrorDomain", 401, "x"),
                                      {{"name", Value("get_myconnection")}});
  EXPECT_TRUE(scsdk::SCSoundCloud::account());
}

// No sign-in is needed, since nothing here goes to the server.
TEST_F(UserTest, NewActivitiesAreAnnouncedOnlyWhenTheCountChanges) {
  auto user = TSSoundCloudUser::make({}, defaults_.get());
  Announcements a;
  // Setting 0 on a new user posts nothing, and setting 3 twice posts once, so posts follow
  // changes, not calls.
  user->setNumberOfNewActivities(0);
  EXPECT_EQ(a.count(SCNewActivities), 0u);
  user->setNumberOfNewActivities(3);
  user->setNumberOfNewActivities(3);
  EXPECT_EQ(a.count(SCNewActivities), 1u);
  EXPECT_EQ(user->numberOfNewActivities(), 3);

  // Only the newer-activities reply of this user's own store counts.
  auto other = TSSoundCloudFetchedActivitiesStore::make(defaults_.get());
  auto& c = platform::NotificationCenter::defaultCenter();
  TSSoundCloudFetchedActivitiesStore* mine = user->store().get();
  TSSoundCloudFetchedActivitiesStore* theirs = other.get();
  // Ignored twice: once because the sender is another store, once because the name is not
  // get_future_activities. Only the third post changes the count, to 5, and it posts
  // SCNewActivities again.
  c.post(SoundCloudFetchedActivitiesStoreDidFinishFetching, theirs,
         {{"name", Value("get_future_activities")}, {"result_count", Value(9)}});
  c.post(SoundCloudFetchedActivitiesStoreDidFinishFetching, mine,
         {{"name", Value("get_all_activities")}, {"result_count", Value(9)}});
  EXPECT_EQ(user->numberOfNewActivities(), 3);
  c.post(SoundCloudFetchedActivitiesStoreDidFinishFetching, mine,
         {{"name", Value("get_future_activities")}, {"result_count", Value(5)}});
  EXPECT_EQ(user->numberOfNewActivities(), 5);
  EXPECT_EQ(a.count(SCNewActivities), 2u);
}

TEST_F(UserTest, NewerActivitiesOfTheStoreBecomeTheUsersCount) {
  ASSERT_TRUE(signIn());
  // Replaces the script: the first page of activities is matched by a query starting with uuid=f1,
  // and the track lookup gets its own reply. Everything else falls back to serve().
  sc_.setScript([this](const HttpRequest& r) {
    if (r.path == "/me/activities/all/own.json" && r.query.rfind("uuid=f1", 0) == 0)
      return igbtest::FakeService::reply(
          200, "{\"collection\":[{\"type\":\"favoriting\",\"created_at\":\"2026/12/09 10:00:00 +0000\","
               "\"origin\":{\"track\":{\"id\":1,\"title\":\"T\"},\"user\":{\"id\":2,\"username\":\"u\","
               "\"avatar_url\":null}}}],\"future_href\":\"" + sc_.url("/me/activities/all/own?uuid=f2") + "\"}");
    if (r.path == "/tracks/1.json") return igbtest::FakeService::reply(200, "{\"id\":1,\"created_with\":{\"id\":4242}}");
    return serve(r);
  });
  int sender = 0;
  auto user = TSSoundCloudUser::make(std::any(&sender), defaults_.get());
  Announcements a;
  // Fetching the latest activities from the uuid=f1 address yields one activity, which becomes the
  // user's new-activity count of 1.
  user->store()->setFutureHref(sc_.url("/me/activities/all/own?uuid=f1"));
  user->store()->fetchLatest();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return a.count(SCNewActivities) == 1; }));
  EXPECT_EQ(user->numberOfNewActivities(), 1);
  EXPECT_EQ(user->store()->count(), 1u);
  EXPECT_EQ(*a.last[SCNewActivities].objectAs<int*>(), &sender);
}

TEST_F(UserTest, AProfileUpdateReloadsAfterItsWaitOrAnnouncesTheFailure) {
  ASSERT_TRUE(signIn());
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::RunLoop::main().setClock(clock);
  auto user = TSSoundCloudUser::make({}, defaults_.get());
  // Each row pairs an update with the wait before the profile is reloaded: 20 seconds after an
  // avatar upload, 0.1 seconds after a text field.
  const struct {
    TSParameters parameters;
    double wait;
  } table[] = {
      {{{"user[avatar_data]", platform::Data{1, 2, 3}}}, 20.0},
      {{{"user[full_name]", "DJ"}}, 0.1},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.wait);
    const size_t loads = requestsTo("GET", "/me.json");
    const size_t puts = requestsTo("PUT", "/me.json");
    user->updateProfile(row.parameters);
    // Waits for the PUT, then for every connection to finish and the loop to drain, so the clock
    // steps below start after the reply was handled.
    ASSERT_TRUE(pumpMainLoopUntil([&] { return requestsTo("PUT", "/me.json") == puts + 1; }));
    ASSERT_TRUE(pumpMainLoopUntil([] { return platform::URLConnection::activeConnectionCount() == 0; }));
    platform::RunLoop::main().drain();
    // At 95% of the wait, for example 19 of 20 seconds, no reload may have happened. The further
    // 5% plus 0.001 seconds passes the wait, and exactly one GET follows.
    platform::RunLoop::main().advanceBy(row.wait * 0.95);
    // Pumps real time only; the virtual clock does not move here.
    pumpMainLoopUntil([] { return false; }, 0.1);
    EXPECT_EQ(requestsTo("GET", "/me.json"), loads);
    platform::RunLoop::main().advanceBy(row.wait * 0.05 + 0.001);
    ASSERT_TRUE(pumpMainLoopUntil([&] { return requestsTo("GET", "/me.json") == loads + 1; }));
  }
  // A refused PUT posts SCUserFailed with the error stored under kAuthInfoError; its code is the
  // HTTP status, 422.
  putStatus_ = 422;
  Announcements a;
  user->updateProfile({{"user[full_name]", "DJ"}});
  ASSERT_TRUE(pumpMainLoopUntil([&] { return a.count(SCUserFailed) == 1; }));
  auto error = platform::Error::fromValue(*a.last[SCUserFailed].info(kAuthInfoError));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 422);
}

// The feed file lives under the documents folder and outlasts the user: by the time the first user
// is gone the file exists, and a new user loads the one activity from it.
TEST_F(UserTest, TheFeedSurvivesTheRecordAndSignOutDeletesIt) {
  const auto file = *TSSoundCloudPath::activitiesFile();
  EXPECT_EQ(file, documents() / ".misc" / "dravelund_activities.plist");
  {
    auto user = TSSoundCloudUser::make({}, defaults_.get());
    EXPECT_EQ(user->store()->count(), 0u);
    user->store()->retrieveContent(*tsParseJSON(igbtest::bytesOf(
        "{\"type\":\"favoriting\",\"created_at\":\"2026/12/01 10:00:00 +0000\",\"origin\":{\"track\":{\"id\":1,"
        "\"title\":\"T\"},\"user\":{\"id\":2,\"username\":\"u\",\"avatar_url\":null}}}")));
    ASSERT_EQ(user->store()->count(), 1u);
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  auto again = TSSoundCloudUser::make({}, defaults_.get());
  ASSERT_EQ(again->store()->count(), 1u);
  EXPECT_EQ(again->store()->trackTitleAt(0), Value("T"));
  again->clearActivities();
  EXPECT_EQ(again->store()->count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
  // A second clear finds no file and must not fail or throw.
  again->clearActivities();  // no file: not an error
}

// ---- the facade ------------------------------------------------------------

class FacadeTest : public UserTest {};

// Each of the four keys is left out in turn: sharedInstance gives null and startupError names the
// missing key in a fixed sentence.
TEST_F(FacadeTest, EachMissingKeyKeepsTheSharingLayerFromStarting) {
  const char* keys[] = {"SCConsumerKey", "SCSecretKey", "SCCallbackURL", "SCApplicationID"};
  for (const char* missing : keys) {
    SCOPED_TRACE(missing);
    platform::Dictionary info{{"SCConsumerKey", Value("consumer-key")},
                              {"SCSecretKey", Value("consumer-secret")},
                              {"SCCallbackURL", Value("x-igroovebix://soundcloud/callback")},
                              {"SCApplicationID", Value(4242)}};
    info.erase(missing);
    writeInfo(info);
    EXPECT_EQ(TSSoundCloudAPI::sharedInstance(), nullptr);
    EXPECT_EQ(TSSoundCloudAPI::startupError(), std::string(missing) + " is not assigned. Please define it at Info.plist");
  }
  // With all four keys present the instance starts. The numeric SCApplicationID 4242 is read back
  // as the string "4242", and the consumer key becomes the SDK's client id.
  writeInfo({{"SCConsumerKey", Value("consumer-key")},
             {"SCSecretKey", Value("consumer-secret")},
             {"SCCallbackURL", Value("x-igroovebix://soundcloud/callback")},
             {"SCApplicationID", Value(4242)}});
  TSSoundCloudAPI* api = TSSoundCloudAPI::sharedInstance();
  ASSERT_TRUE(api);
  EXPECT_FALSE(TSSoundCloudAPI::startupError());
  EXPECT_EQ(api->consumerKey(), "consumer-key");
  EXPECT_EQ(api->secretKey(), "consumer-secret");
  EXPECT_EQ(api->callbackURL(), "x-igroovebix://soundcloud/callback");
  EXPECT_EQ(api->applicationID(), "4242");
  EXPECT_EQ(TSSoundCloudAPI::sharedInstance(), api);
  EXPECT_EQ(scsdk::SCSoundCloud::configuration().at(scsdk::kSCConfigurationClientID), Value("consumer-key"));
  // The application's end cleans it up.
  platform::NotificationCenter::defaultCenter().post("UIApplicationWillTerminateNotification");
  EXPECT_TRUE(TSSoundCloudAPI::sharedInstance());  // a new one
}

// Signing in starts the profile and connection loads at once, each once only, while SCAuthChanged
// waits for kAuthChangedDelay.
TEST_F(FacadeTest, SignInLoadsAtOnceAndIsAnnouncedLater) {
  TSSoundCloudAPI* api = TSSoundCloudAPI::sharedInstance();
  ASSERT_TRUE(api);
  EXPECT_FALSE(api->isAuthenticated());
  // The announcement's wait runs on a virtual clock, so a slow machine that
  // takes long over the profile cannot make it look early.
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::RunLoop::main().setClock(clock);
  Announcements a;
  ASSERT_TRUE(signIn());
  EXPECT_TRUE(api->isAuthenticated());
  // The profile and the links are asked for side by side, so the server may
  // see either first: wait for both, then make sure neither was asked twice.
  ASSERT_TRUE(pumpMainLoopUntil(
      [&] { return requestsTo("GET", "/me/connections.json") >= 1 && requestsTo("GET", "/me.json") >= 1; }));
  ASSERT_TRUE(pumpMainLoopUntil([&] { return api->user()->username().has_value(); }));
  EXPECT_EQ(requestsTo("GET", "/me.json"), 1u);
  EXPECT_EQ(requestsTo("GET", "/me/connections.json"), 1u);
  // Stepping to 0.01 seconds short of the delay posts nothing; 0.02 seconds more posts exactly
  // once, with the facade as sender.
  platform::RunLoop::main().advanceBy(TSSoundCloudAPI::kAuthChangedDelay - 0.01);
  EXPECT_EQ(a.count(SCAuthChanged), 0u);
  platform::RunLoop::main().advanceBy(0.02);
  EXPECT_EQ(a.count(SCAuthChanged), 1u);
  EXPECT_EQ(*a.last[SCAuthChanged].objectAs<TSSoundCloudAPI*>(), api);
}

// resetAuthentication clears the feed, its file, the saved next address in the defaults, and the
// profile at once. Only the SCAuthChanged announcement waits for the delay.
TEST_F(FacadeTest, SignOutClearsTheFeedTheLinksAndTheProfileAtOnceAndAnnouncesLater) {
  ASSERT_TRUE(signIn());
  TSSoundCloudAPI* api = TSSoundCloudAPI::sharedInstance();  // signed in: loads at once
  ASSERT_TRUE(pumpMainLoopUntil([&] { return api->user()->username().has_value(); }));
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::RunLoop::main().setClock(clock);
  auto store = api->user()->store();
  store->retrieveContent(*tsParseJSON(igbtest::bytesOf(
      "{\"type\":\"favoriting\",\"created_at\":\"2026/12/01 10:00:00 +0000\",\"origin\":{\"track\":{\"id\":1,"
      "\"title\":\"T\"},\"user\":{\"id\":2,\"username\":\"u\",\"avatar_url\":null}}}")));
  store->setNextHref(sc_.url("/me/activities/all/own?cursor=x"));
  const auto file = *TSSoundCloudPath::activitiesFile();
  ASSERT_TRUE(store->saveActivities(file));
  Announcements a;
  api->resetAuthentication();
  EXPECT_FALSE(api->isAuthenticated());
  EXPECT_EQ(store->count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(store->nextHref());
  EXPECT_FALSE(defaults_->objectForKey("Dravelund_Activity_Next_Href"));
  EXPECT_FALSE(api->user()->username());
  EXPECT_FALSE(api->user()->userID());
  platform::RunLoop::main().advanceBy(TSSoundCloudAPI::kAuthChangedDelay - 0.01);
  EXPECT_EQ(a.count(SCAuthChanged), 0u);
  platform::RunLoop::main().advanceBy(0.02);
  EXPECT_EQ(a.count(SCAuthChanged), 1u);
}

// addAuthObserver subscribes an object only to the names of the observer interfaces it implements:
// onlyAuth adds one SCAuthChanged observer and none for SCUserOK.
TEST_F(FacadeTest, ObserversHearOnlyWhatTheyImplement) {
  TSSoundCloudAPI* api = TSSoundCloudAPI::sharedInstance();
  ASSERT_TRUE(api);
  struct OnlyAuth : TSSoundCloudAuthChangedObserver {
    int heard = 0;
    void soundCloudApiDidChanged(const platform::Notification&) override { ++heard; }
  } onlyAuth;
  struct All : TSSoundCloudAuthChangedObserver, TSSoundCloudUserInfoObserver, TSSoundCloudNewActivitiesObserver,
               TSSoundCloudUserFailedObserver {
    std::vector<std::string> heard;
    void soundCloudApiDidChanged(const platform::Notification&) override { heard.push_back("changed"); }
    void soundCloudApiDidRetrievedUserInfo(const platform::Notification&) override { heard.push_back("user"); }
    void soundCloudApiDidReceivedNewActivities(const platform::Notification&) override { heard.push_back("new"); }
    void soundCloudApiFailedRetrieveUserInfo(const platform::Notification&) override { heard.push_back("failed"); }
  } all;
  auto& c = platform::NotificationCenter::defaultCenter();
  const size_t authBefore = c.observerCount(SCAuthChanged);
  const size_t userBefore = c.observerCount(SCUserOK);
  api->addAuthObserver(&onlyAuth);
  EXPECT_EQ(c.observerCount(SCAuthChanged), authBefore + 1);
  EXPECT_EQ(c.observerCount(SCUserOK), userBefore);
  api->addAuthObserver(&all);
  for (const char* name : {SCAuthChanged, SCUserOK, SCNewActivities, SCUserFailed}) c.post(name, api);
  // Posted by another sender, so neither observer hears it; only posts from the facade reach them.
  c.post(SCAuthChanged, std::string("someone else"));
  EXPECT_EQ(onlyAuth.heard, 1);
  EXPECT_EQ(all.heard, (std::vector<std::string>{"changed", "user", "new", "failed"}));
  // Removing onlyAuth leaves all subscribed, so the SCAuthChanged count is still one above where
  // it started.
  api->removeAuthObserver(&onlyAuth);
  EXPECT_EQ(c.observerCount(SCAuthChanged), authBefore + 1);
  c.post(SCAuthChanged, api);
  EXPECT_EQ(onlyAuth.heard, 1);
  api->removeAuthObserver(&all);
  EXPECT_EQ(c.observerCount(SCAuthChanged), authBefore);
}

// The login page is shown through a settable presenter function, and only when signed out.
TEST_F(FacadeTest, TheLoginWindowGoesThroughThePresenterOnlyWhenSignedOut) {
  TSSoundCloudAPI* api = TSSoundCloudAPI::sharedInstance();
  ASSERT_TRUE(api);
  std::vector<std::string> presented;
  int completions = 0;
  std::optional<platform::Error> lastError;
  // Nothing to show the page with: the request ends at once with a reason.
  TSSoundCloudAPI::setLoginPresenter(nullptr);
  api->checkAuthentication([&](const std::optional<platform::Error>& e) {
    ++completions;
    lastError = e;
  });
  EXPECT_EQ(completions, 1);
  ASSERT_TRUE(lastError);
  EXPECT_EQ(lastError->code, -2);

  // This presenter reports success at once, so the completion runs with no error. The URL it is
  // given starts with the server's /connect address, response_type=code and the consumer key.
  TSSoundCloudAPI::setLoginPresenter([&](const platform::URL& url, TSSoundCloudAPI::LoginCompletion done) {
    presented.push_back(url.absoluteString());
    done(std::nullopt);
  });
  api->checkAuthentication([&](const std::optional<platform::Error>& e) {
    ++completions;
    lastError = e;
  });
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].rfind(sc_.url("/connect") + "?response_type=code&client_id=consumer-key", 0), 0u);
  EXPECT_EQ(completions, 2);
  EXPECT_FALSE(lastError);

  // The sign-in is announced after a while, on the main loop's virtual
  // clock: heard in this test, not in the next.
  platform::RunLoop::main().setClock(std::make_shared<platform::VirtualClock>());
  Announcements a;
  ASSERT_TRUE(signIn());
  // Already signed in, so neither the presenter nor this completion is called: presented stays at
  // 1 and completions at 2.
  api->checkAuthentication([&](const std::optional<platform::Error>&) { ++completions; });
  EXPECT_EQ(presented.size(), 1u);
  EXPECT_EQ(completions, 2);
  EXPECT_TRUE(api->isAuthenticated());
  TSSoundCloudAPI::setLoginPresenter(nullptr);
  // Not a moment before its delay, and once it is over.
  platform::RunLoop::main().advanceBy(TSSoundCloudAPI::kAuthChangedDelay - 0.01);
  EXPECT_EQ(a.count(SCAuthChanged), 0u);
  platform::RunLoop::main().advanceBy(0.02);
  EXPECT_EQ(a.count(SCAuthChanged), 1u);
}

// Every reply now waits 300 ms, so both requests are still open when they are cancelled.
TEST_F(FacadeTest, CancelTakesEitherKindOfHandle) {
  ASSERT_TRUE(signIn());
  TSSoundCloudAPI* api = TSSoundCloudAPI::sharedInstance();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return api->user()->username().has_value(); }));
  sc_.setScript([](const HttpRequest&) {
    HttpResponse r = igbtest::FakeService::reply(200, "{}");
    r.delay = std::chrono::milliseconds(300);
    return r;
  });
  int calls = 0;
  TSRequestHandle mine = TSSoundCloudExecutor::getTrack(Value(1), [&](auto&&...) { ++calls; });
  auto theirs = scsdk::SCRequest::performMethod(scsdk::SCRequestMethodGET, *platform::URL::withString(sc_.url("/x")),
                                                std::nullopt, nullptr, nullptr, [&](auto&&...) { ++calls; });
  api->cancelConnection(mine);
  api->cancelConnection(std::any(theirs));
  // A handle of an unknown type and an empty handle are passed too; the test expects both to go
  // through without throwing.
  api->cancelConnection(std::any(42));
  api->cancelConnection(TSRequestHandle());
  // Half a second, longer than the 300 ms reply wait, so a request left running would have called
  // back by now.
  pumpMainLoopUntil([] { return false; }, 0.5);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(mine->isCancelled());
}

// -1009 has its own title and message. 500 and 503 keep the generic message but take the
// connection title. Other codes, including -1001 and 499, show the code in both texts.
TEST(ShowErrorTest, TheAlertTextsFollowTheCode) {
  const struct {
    int64_t code;
    const char* title;
    const char* message;
  } table[] = {
      {-1009, "Cannot Connect to SoundCloud",
       "This app cannot connect to SoundCloud because it is not connected to the internet"},
      {404, "Error Occurred (404)", "Oops, something went wrong, please try again. (404)"},
      {-1001, "Error Occurred (-1001)", "Oops, something went wrong, please try again. (-1001)"},
      {499, "Error Occurred (499)", "Oops, something went wrong, please try again. (499)"},
      {500, "Cannot Connect to SoundCloud", "Oops, something went wrong, please try again. (500)"},
      {503, "Cannot Connect to SoundCloud", "Oops, something went wrong, please try again. (503)"},
  };
  for (const auto& row : table) {
    const auto t = TSShowError::textsFor(platform::Error::make("NXOAuth2HTTPErrorDomain", row.code, "x"));
    EXPECT_EQ(t.title, row.title);
    EXPECT_EQ(t.message, row.message);
  }
}

}  // namespace

namespace {

// The headless backend needs a window to show the alert on, and each runPass lays out and shows
// pending changes.
TEST(ShowErrorTest, TheAlertHasOneOKButton) {
  platform::HeadlessBackend hb;
  auto w = hb.makeWindow();
  TSShowError::show(platform::Error::make("NXOAuth2HTTPErrorDomain", 404, "x"));
  hb.runPass();
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "Error Occurred (404)");
  EXPECT_EQ(hb.alertButtons(), (std::vector<std::string>{"OK"}));
  ASSERT_TRUE(platform::AlertView::visibleAlert());
  EXPECT_EQ(platform::AlertView::visibleAlert()->message(), "Oops, something went wrong, please try again. (404)");
  // Pressing the only button, index 0, without animation takes the alert off screen after the next
  // pass.
  platform::AlertView::visibleAlert()->dismissWithClickedButtonIndex(0, false);
  hb.runPass();
  EXPECT_FALSE(hb.alertVisible());
}

}  // namespace

namespace {

// IGB_BUNDLE_DIR names the program's bundle; each of the four client keys must be present as a
// string.
TEST(ProgramBundleTest, TheInfoPlistCarriesTheFourClientKeys) {
  platform::Bundle::setMainBundlePath(std::filesystem::path(IGB_BUNDLE_DIR));
  for (const char* key : {"SCConsumerKey", "SCSecretKey", "SCCallbackURL", "SCApplicationID"}) {
    std::optional<platform::Value> v = platform::Bundle::mainBundle().objectForInfoDictionaryKey(key);
    ASSERT_TRUE(v) << key;
    EXPECT_TRUE(v->isString()) << key;
  }
  // The bundle path is reset so later tests do not read this bundle.
  platform::Bundle::setMainBundlePath(std::nullopt);
}

}  // namespace
