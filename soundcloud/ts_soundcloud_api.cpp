/*
 * Keeps one process-wide facade over the SoundCloud SDK. sharedInstance creates it on first use
 * from four Info.plist keys, and cleanup destroys it; cleanup also runs when the application is
 * about to terminate. The class lock, the instance pointer, the last startup error, the test
 * defaults and the login presenter are file-scope statics that every call shares. The facade
 * passes login, logout and request cancellation to the SDK. When the account changes it loads or
 * clears the user, then posts SCAuthChanged after a delay. Observers added through addAuthObserver
 * get only notifications whose object is this facade, routed by the observer interfaces they
 * implement.
 */
#include "soundcloud/ts_soundcloud_api.h"

#include <cstdio>
#include <mutex>

#include "oauth2/nxoauth2_account_store.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "soundcloud-sdk/sc_soundcloud.h"
#include "soundcloud/ts_info_keys.h"
#include "soundcloud/ts_soundcloud_uploader.h"
#include "soundcloud/ts_soundcloud_user.h"

namespace tssc {
namespace {

// Each static lives in a function so it is initialised once, on first use; this lock guards only
// the instance pointer and the startup error while sharedInstance creates the facade or cleanup
// takes it away.
std::mutex& classLock() {
  static std::mutex m;
  return m;
}
TSSoundCloudAPI*& instance() {
  static TSSoundCloudAPI* api = nullptr;
  return api;
}
std::optional<std::string>& lastError() {
  static std::optional<std::string> e;
  return e;
}
// Null unless setUserDefaultsForTesting set it; user() hands it to TSSoundCloudUser::make as it
// stands.
platform::UserDefaults*& testDefaults() {
  static platform::UserDefaults* d = nullptr;
  return d;
}
// Empty until setLoginPresenter sets it; while it is empty, showLoginWindow answers the completion
// with an error of code -2.
TSSoundCloudAPI::LoginPresenter& presenter() {
  static TSSoundCloudAPI::LoginPresenter p;
  return p;
}
// The class itself answers the application's end with a cleanup, while an
// instance lives: the cleanup ends the observation, one made again
// observes again, and none is left observing without an instance.
const void* terminationObserver() {
  // Only this static's address matters: it is an observer identity distinct from any instance's
  // `this`, so cleanup can end the termination observation without touching the instance's own
  // observations.
  static const int owner = 0;
  return &owner;
}
// Called only when sharedInstance creates an instance, so each creation adds one observation and
// each cleanup removes it.
void observeTermination() {
  platform::NotificationCenter::defaultCenter().addObserver(
      terminationObserver(), platform::kApplicationWillTerminateNotification,
      [](const platform::Notification&) { TSSoundCloudAPI::cleanup(); });
}

}  // namespace

// Returns null and records startupError when a key is missing or the callback is not a URL with a
// scheme; nothing is cached on failure, so a later call tries again.
TSSoundCloudAPI* TSSoundCloudAPI::sharedInstance() {
  bool created = false;
  TSSoundCloudAPI* api = nullptr;
  {
    std::lock_guard<std::mutex> lock(classLock());
    if (!instance()) {
      // Keys are read in the order consumer, secret, callback, application ID, and the first
      // missing one stops creation with its own message.
      std::optional<std::string> keys[4];
      const char* names[4] = {kSCConsumerKey, kSCSecretKey, kSCCallbackURL, kSCApplicationID};
      for (int i = 0; i < 4; ++i) {
        keys[i] = tsInfoKey(names[i]);
        if (!keys[i]) {
          lastError() = tsMissingInfoKeyMessage(names[i]);
          std::fprintf(stderr, "SoundCloud sharing is off: %s\n", lastError()->c_str());
          return nullptr;
        }
      }
      const std::optional<platform::URL> callback = platform::URL::withString(*keys[2]);
      // Checked here because the constructor dereferences URL::withString(callbackURL_) without a
      // check; a text with no scheme is refused.
      if (!callback || callback->scheme().empty()) {
        lastError() = std::string("SCCallbackURL is not a URL. Please define it at Info.plist");
        std::fprintf(stderr, "SoundCloud sharing is off: %s\n", lastError()->c_str());
        return nullptr;
      }
      // A successful creation clears the error left by an earlier failed attempt.
      lastError().reset();
      instance() = new TSSoundCloudAPI(*keys[0], *keys[1], *keys[2], *keys[3]);
      observeTermination();
      created = true;
    }
    api = instance();
  }
  // Outside the lock: loading may post notifications whose observers ask
  // for the facade.
  if (created && api->isAuthenticated()) api->user()->load();
  return api;
}

// The pointer is taken and cleared under the lock, so a concurrent sharedInstance either gets the
// old facade or makes a new one. Removing the observation and deleting happen outside the lock,
// and with no instance the delete is of null.
void TSSoundCloudAPI::cleanup() {
  TSSoundCloudAPI* api = nullptr;
  {
    std::lock_guard<std::mutex> lock(classLock());
    api = instance();
    instance() = nullptr;
  }
  platform::NotificationCenter::defaultCenter().removeObserver(terminationObserver());
  delete api;
}

const std::optional<std::string>& TSSoundCloudAPI::startupError() { return lastError(); }

void TSSoundCloudAPI::setUserDefaultsForTesting(platform::UserDefaults* defaults) { testDefaults() = defaults; }

TSSoundCloudAPI::TSSoundCloudAPI(std::string consumer, std::string secret, std::string callback, std::string app)
    : consumerKey_(std::move(consumer)),
      secretKey_(std::move(secret)),
      callbackURL_(std::move(callback)),
      applicationID_(std::move(app)) {
  // The callback URL was checked in sharedInstance before this constructor ran, so the dereference
  // holds. Both failure notifications are observed with empty handlers, and an account change runs
  // accountChanged.
  scsdk::SCSoundCloud::setClientID(consumerKey_, secretKey_, *platform::URL::withString(callbackURL_));
  auto& center = platform::NotificationCenter::defaultCenter();
  // A failed access or token request is the login screen's to report.
  center.addObserver(this, scsdk::SCSoundCloudDidFailToRequestAccessNotification, [](const platform::Notification&) {});
  center.addObserver(this, scsdk::SCAccountDidFailToGetAccessToken, [](const platform::Notification&) {});
  center.addObserver(this, scsdk::SCSoundCloudAccountDidChangeNotification,
                     [this](const platform::Notification&) { accountChanged(); });
}

// alive_ is set false first, so an SCAuthChanged post still queued by accountChanged posts
// nothing. Then the facade's own observations and every token held for auth observers are removed.
TSSoundCloudAPI::~TSSoundCloudAPI() {
  *alive_ = false;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(this);
  for (auto& [o, tokens] : observers_)
    for (auto t : tokens) center.removeObserver(t);
}

// Looks at stored OAuth2 accounts of the SoundCloud type, not at the SDK's current account.
bool TSSoundCloudAPI::isLoggedIn() {
  return !nxoauth2::NXOAuth2AccountStore::sharedStore().accountsWithAccountType(scsdk::kSCAccountType).empty();
}

void TSSoundCloudAPI::setLoginPresenter(LoginPresenter p) { presenter() = std::move(p); }

// The SDK prepares the authorization URL and passes it here. It goes with the completion to the
// presenter; with no presenter the completion gets error -2, and with neither nothing is called.
void TSSoundCloudAPI::showLoginWindow(LoginCompletion completion) {
  scsdk::SCSoundCloud::requestAccessWithPreparedAuthorizationURLHandler(
      [completion](const platform::URL& preparedURL) {
        if (presenter()) {
          presenter()(preparedURL, completion);
        } else if (completion) {
          completion(platform::Error::make(TSSoundCloudErrorDomain, -2, "No sign-in screen is available."));
        }
      });
}

// Made on first use with this facade wrapped in std::any and the test defaults; later calls return
// the same pointer.
const std::shared_ptr<TSSoundCloudUser>& TSSoundCloudAPI::user() {
  if (!user_) user_ = TSSoundCloudUser::make(std::any(this), testDefaults());
  return user_;
}

void TSSoundCloudAPI::resetAuthentication() { scsdk::SCSoundCloud::removeAccess(); }

void TSSoundCloudAPI::cancelConnection(const TSRequestHandle& handle) {
  if (handle) handle->cancel();
}

// A TSRequestHandle inside the any is cancelled directly; anything else goes to the SDK's request
// cancellation.
void TSSoundCloudAPI::cancelConnection(const std::any& handle) {
  if (const auto* h = std::any_cast<TSRequestHandle>(&handle)) {
    cancelConnection(*h);
    return;
  }
  scsdk::SCRequest::cancelRequest(handle);
}

void TSSoundCloudAPI::checkAuthentication(LoginCompletion completion) {
  // When already authenticated nothing is shown and the completion is never called.
  if (!isAuthenticated()) showLoginWindow(std::move(completion));
}

void TSSoundCloudAPI::accountChanged() {
  if (scsdk::SCSoundCloud::account()) {
    user()->load();
  } else {
    user()->clearActivities();
    user()->clearProfile();
  }
  // The lambda keeps only a weak pointer to the alive flag. If the facade is deleted before the
  // delay ends, the lock fails or the flag reads false, and `self` is not used.
  std::weak_ptr<bool> alive = alive_;
  TSSoundCloudAPI* self = this;
  platform::dispatchAfterMain(kAuthChangedDelay, [alive, self] {
    auto a = alive.lock();
    if (a && *a) platform::NotificationCenter::defaultCenter().post(SCAuthChanged, self);
  });
}

void TSSoundCloudAPI::addAuthObserver(TSSoundCloudAPIObserver* observer) {
  if (!observer) return;
  // Adding again replaces the earlier registration rather than doubling it.
  removeAuthObserver(observer);
  auto& center = platform::NotificationCenter::defaultCenter();
  const TSSoundCloudAPI* self = this;
  // Notifications from another facade are ignored, because the comparison is with the object of
  // the notification.
  auto fromMe = [self](const platform::Notification& n) {
    auto* o = n.objectAs<TSSoundCloudAPI*>();
    return o && *o == self;
  };
  std::vector<platform::NotificationCenter::Token> tokens;
  // An observer implementing several interfaces gets one observation and one token for each.
  if (auto* o = dynamic_cast<TSSoundCloudAuthChangedObserver*>(observer))
    tokens.push_back(center.addObserver(observer, SCAuthChanged, [o, fromMe](const platform::Notification& n) {
      if (fromMe(n)) o->soundCloudApiDidChanged(n);
    }));
  if (auto* o = dynamic_cast<TSSoundCloudUserInfoObserver*>(observer))
    tokens.push_back(center.addObserver(observer, SCUserOK, [o, fromMe](const platform::Notification& n) {
      if (fromMe(n)) o->soundCloudApiDidRetrievedUserInfo(n);
    }));
  if (auto* o = dynamic_cast<TSSoundCloudNewActivitiesObserver*>(observer))
    tokens.push_back(center.addObserver(observer, SCNewActivities, [o, fromMe](const platform::Notification& n) {
      if (fromMe(n)) o->soundCloudApiDidReceivedNewActivities(n);
    }));
  if (auto* o = dynamic_cast<TSSoundCloudUserFailedObserver*>(observer))
    tokens.push_back(center.addObserver(observer, SCUserFailed, [o, fromMe](const platform::Notification& n) {
      if (fromMe(n)) o->soundCloudApiFailedRetrieveUserInfo(n);
    }));
  observers_[observer] = std::move(tokens);
}

void TSSoundCloudAPI::removeAuthObserver(TSSoundCloudAPIObserver* observer) {
  auto it = observers_.find(observer);
  // An observer that was never added is ignored.
  if (it == observers_.end()) return;
  for (auto t : it->second) platform::NotificationCenter::defaultCenter().removeObserver(t);
  observers_.erase(it);
}

// ---- TSShowError ------------------------------------------------------------

TSShowError::Texts TSShowError::textsFor(const platform::Error& error) {
  // Codes below 500, negative ones included, give "Error Occurred (code)" as the title; for
  // example, 404 gives "Error Occurred (404)". Codes of 500 and above keep the connection title
  // and show the code only in the message.
  const std::string code = std::to_string(error.code);
  if (error.code == platform::NSURLErrorNotConnectedToInternet)
    return {"Cannot Connect to SoundCloud",
            "This app cannot connect to SoundCloud because it is not connected to the internet"};
  if (error.code < 500)
    return {"Error Occurred (" + code + ")", "Oops, something went wrong, please try again. (" + code + ")"};
  return {"Cannot Connect to SoundCloud", "Oops, something went wrong, please try again. (" + code + ")"};
}

// The dictionary is ignored; the alert has no delegate, one OK button and no other buttons.
void TSShowError::show(const platform::Error& error, const platform::Dictionary&) {
  const Texts t = textsFor(error);
  auto alert = std::make_shared<platform::AlertView>(t.title, t.message, nullptr, std::string("OK"),
                                                     std::vector<std::string>{});
  alert->show();
}

}  // namespace tssc
