/*
 * Tests the SoundCloud SDK facade against a fake service on loopback that serves the sign-in page,
 * the token endpoint and a few API resources. Each test starts with a reset account store. The
 * SDK's endpoints point at that server, the client is registered, and the fixture counts the
 * account-change, access-failure and token-failure notifications that the tests assert on. Tests
 * sign in by password or through the web flow, pump the main loop until a notification or handler
 * result arrives, then check both the SDK's state and the requests the server recorded. TearDown
 * removes the observers and restores the standard endpoints so nothing carries over to the next
 * test.
 */
#include "soundcloud-sdk/sc_soundcloud.h"

#include <gtest/gtest.h>

#include <mutex>

#include "json/json_kit.h"
#include "oauth2/nxoauth2_account_store.h"
#include "oauth2/nxoauth2_url_encoding.h"
#include "soundcloud-sdk/sc_request.h"
#include "tests/oauth2/oauth2_test_support.h"
#include "tests/platform/net/net_test_support.h"
#include "tests/soundcloud-sdk/sc_soundcloud_relays.h"

using namespace scsdk;
using igbtest::HandlerResult;
using igbtest::HttpRequest;
using igbtest::HttpResponse;
using igbtest::pumpMainLoopUntil;
using igbtest::TestHttpServer;
using nxoauth2::NXOAuth2AccountStore;
using nxoauth2::NXOAuth2Parameters;
using platform::Notification;
using platform::URL;

namespace {

// A stand-in for the service on loopback: sign-in page, token endpoint and a
// few API resources. The sign-in enforces PKCE.
class FakeSoundCloud {
 public:
  // The server calls handle for each request; server_ is declared last, so the mutex, counters and
  // PKCE authority are built before it can serve and are destroyed after it.
  FakeSoundCloud()
      : server_([this](const HttpRequest& r) { return handle(r); }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  TestHttpServer& server() { return server_; }
  void setRefreshStatus(int status) { refreshStatus_ = status; }
  void setDenySignIn(bool deny) { deny_ = deny; }

 private:
  // Routes by path: /connect and /oauth2/token need no token, and every other path must carry an
  // "OAuth tok-" Authorization header. The whole handler runs under mutex_.
  HttpResponse handle(const HttpRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.path == "/connect") {
      const auto q = nxoauth2::nxoauth2_parametersFromEncodedQueryString(r.query);
      // The state is echoed back URL-encoded, and a missing state becomes an empty one, so the
      // SDK's redirect check sees what it sent.
      const std::string state = nxoauth2::nxoauth2_URLEncodedString(q.count("state") ? q.at("state") : "");
      // A denied sign-in skips PKCE entirely and sends the error back to the redirect URI, as a
      // browser would see it.
      if (deny_) return HttpResponse::redirect(302, q.at("redirect_uri") + "?error=ACCESS_DENIED&state=" + state);
      // authorize yields a code only when the query's PKCE parameters are acceptable; otherwise
      // the redirect carries invalid_request instead of a code.
      const std::optional<std::string> code = pkce_.authorize(q);
      return HttpResponse::redirect(302, q.at("redirect_uri") + (code ? "?code=" + *code : "?error=invalid_request") +
                                             "&state=" + state);
    }
    if (r.path == "/oauth2/token") {
      const auto f = igbtest::formMap(r);
      const std::string grant = f.count("grant_type") ? f.at("grant_type") : "";
      // Only the password grant checks credentials: any pair other than dj/secret gets a 401,
      // which the wrong-password test expects to see as code 401 in the HTTP error domain.
      if (grant == "password" && (f.at("username") != "dj" || f.at("password") != "secret"))
        return HttpResponse::json(401, "{\"error\":\"invalid_grant\"}");
      // A code exchange succeeds only if the code redeems together with the verifier sent in the
      // form; a missing verifier is passed as nullopt.
      if (grant == "authorization_code" &&
          !pkce_.redeem(f.at("code"), f.count("code_verifier") ? std::optional(f.at("code_verifier")) : std::nullopt))
        return HttpResponse::json(400, "{\"error\":\"invalid_grant\"}");
      // Lets a test refuse refreshes with any status; 200 leaves refreshes issuing tokens like the
      // other grants.
      if (grant == "refresh_token" && refreshStatus_ != 200) return HttpResponse::json(refreshStatus_, "{}");
      // Tokens are numbered per server: the first grant gets tok-1 and the second tok-2, which is
      // how the web sign-in test tells the code exchange from the earlier password sign-in.
      ++issued_;
      return HttpResponse::json(200, "{\"access_token\":\"tok-" + std::to_string(issued_) +
                                         "\",\"refresh_token\":\"ref\",\"expires_in\":21599,\"scope\":\"*\"}");
    }
    const auto auth = r.header("Authorization").value_or("");
    // rfind with position 0 is a prefix test, so every token this server issued passes and
    // anything else gets a 401.
    if (auth.rfind("OAuth tok-", 0) != 0) {
      HttpResponse res = HttpResponse::json(401, "{\"error\":\"401 - Unauthorized\"}");
      res.headers.emplace_back("WWW-Authenticate", "OAuth realm=\"SoundCloud\", error=\"invalid_token\"");
      return res;
    }
    // The id is 2^53+1, so a parser that goes through double would read it back as 2^53.
    if (r.path == "/me.json")
      return HttpResponse::json(200, "{\"id\":9007199254740993,\"username\":\"dj\",\"avatar_url\":null,"
                                     "\"permalink_url\":\"https://soundcloud.com/dj\"}");
    if (r.path == "/tracks.json" && r.method == "POST") {
      const auto f = igbtest::formMap(r);
      // The id is 2^32, one past the 32-bit unsigned range, and the title is echoed from the form
      // so the upload test can check the encoding round trip.
      return HttpResponse::json(201, "{\"id\":4294967296,\"title\":\"" + f.at("track[title]") + "\",\"artwork_url\":null}");
    }
    // Any other signed request echoes its method and query, which the method-mapping test relies
    // on.
    return HttpResponse::json(200, "{\"method\":\"" + r.method + "\",\"query\":\"" + r.query + "\"}");
  }

  std::mutex mutex_;
  // Count of tokens issued, used to number them.
  int issued_ = 0;
  // Status for refresh-token grants; anything but 200 refuses them.
  int refreshStatus_ = 200;
  bool deny_ = false;
  igbtest::PkceAuthority pkce_;
  TestHttpServer server_;
};

// Each test gets a fresh fake server, since sc_ is a fixture member. The notification counters
// start at zero for each test.
class SoundCloudTest : public igbtest::OAuth2Test {
 protected:
  void SetUp() override {
    igbtest::OAuth2Test::SetUp();
    // Resetting before configuring keeps accounts from an earlier test out of this one.
    NXOAuth2AccountStore::resetSharedStoreForTesting();
    // The order is authorize, token, API and sandbox-token URL; the configuration test swaps the
    // token and sandbox-token URLs in this order.
    SCSoundCloud::setServiceEndpoints({*URL::withString(sc_.url("/connect")), *URL::withString(sc_.url("/oauth2/token")),
                                       *URL::withString(sc_.url("/")), *URL::withString(sc_.url("/sandbox/oauth2/token"))});
    SCSoundCloud::setClientID("consumer-key", "consumer-secret", redirect_);
    auto& c = platform::NotificationCenter::defaultCenter();
    // Every account change must name the shared SDK instance as its object.
    c.addObserver(this, SCSoundCloudAccountDidChangeNotification, [this](const Notification& n) {
      ++changes_;
      EXPECT_EQ(*n.objectAs<SCSoundCloud*>(), &SCSoundCloud::shared());
    });
    c.addObserver(this, SCSoundCloudDidFailToRequestAccessNotification, [this](const Notification& n) {
      failures_.push_back(n.userInfo);
    });
    // Records the failing account's identifier, or "?" when the object is missing or empty, so the
    // refresh test can compare it with the signed-in account.
    c.addObserver(this, SCAccountDidFailToGetAccessToken, [this](const Notification& n) {
      auto a = n.objectAs<std::shared_ptr<nxoauth2::NXOAuth2Account>>();
      tokenFailures_.push_back(a && *a ? (*a)->identifier() : "?");
    });
  }
  void TearDown() override {
    // Observers go first, so nothing reaches this fixture while the store is reset and the
    // endpoints are restored.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    NXOAuth2AccountStore::resetSharedStoreForTesting();
    SCSoundCloud::setServiceEndpoints(SCServiceEndpoints::standard());
    igbtest::OAuth2Test::TearDown();
  }

  // Waits for one more change than before, because changes_ accumulates across sign-ins. Returns
  // null if none arrives in time.
  std::shared_ptr<SCAccount> signInWithPassword() {
    const int before = changes_;
    SCSoundCloud::shared().requestAccessWithUsername("dj", "secret");
    if (!pumpMainLoopUntil([&] { return changes_ > before; })) return nullptr;
    return SCSoundCloud::account();
  }
  // Follows the sign-in page like a browser and returns where it sends us.
  std::optional<URL> followSignInPage(const URL& page) {
    // The delegate records the response. Returning no request from onRedirect stops at the 302, so
    // its Location is read rather than followed to the custom scheme.
    igbtest::RecordingDelegate d;
    d.onRedirect = [](platform::URLRequest, const platform::HTTPURLResponse&) { return std::optional<platform::URLRequest>(); };
    auto c = platform::URLConnection::make(platform::URLRequest(page), &d);
    c->start();
    // Gives up on a timeout or when no response was recorded; an empty Location yields whatever
    // URL::withString makes of "".
    if (!pumpMainLoopUntil([&] { return d.done(); }) || !d.response) return std::nullopt;
    return URL::withString(d.response->valueForHTTPHeaderField("Location").value_or(""));
  }
  // The completion is checked with EXPECT rather than ASSERT, so the result is returned even when
  // the call never finished.
  HandlerResult call(SCRequestMethod method, const std::string& path, std::optional<NXOAuth2Parameters> p,
                     const std::shared_ptr<SCAccount>& account) {
    HandlerResult r;
    SCRequest::performMethod(method, *URL::withString(sc_.url(path)), std::move(p), account, r.progressHandler(), r.handler());
    EXPECT_TRUE(pumpMainLoopUntil([&] { return r.done(); }));
    return r;
  }

  FakeSoundCloud sc_;
  // The app redirect URI; it must match the one the fake sign-in page redirects to and the one
  // sent in the code exchange.
  const URL redirect_ = *URL::withString("x-igroovebix://soundcloud/callback");
  int changes_ = 0;
  std::vector<platform::Dictionary> failures_;
  std::vector<std::string> tokenFailures_;
};

// The second sign-in adds a second account of the type instead of replacing the first.
TEST_F(SoundCloudTest, SignInWithPasswordMakesTheAccount) {
  EXPECT_EQ(SCSoundCloud::account(), nullptr);
  auto account = signInWithPassword();
  ASSERT_TRUE(account);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(account->oauthAccount()->accountType(), kSCAccountType);
  EXPECT_EQ(account->oauthAccount()->accessToken()->accessToken(), "tok-1");
  // A new wrapper on every ask, for the same account.
  auto again = SCSoundCloud::account();
  EXPECT_NE(again.get(), account.get());
  EXPECT_EQ(again->identifier(), account->identifier());
  // Signing in again keeps the first account.
  ASSERT_TRUE(signInWithPassword());
  EXPECT_EQ(NXOAuth2AccountStore::sharedStore().accountsWithAccountType(kSCAccountType).size(), 2u);
}

// A refused password posts the failure notification with the account type and error, and creates
// no account.
TEST_F(SoundCloudTest, AWrongPasswordIsAnnouncedAsAFailedRequest) {
  SCSoundCloud::shared().requestAccessWithUsername("dj", "wrong");
  ASSERT_TRUE(pumpMainLoopUntil([&] { return !failures_.empty(); }));
  EXPECT_EQ(failures_[0].at(nxoauth2::NXOAuth2AccountStoreAccountType).stringValue(), kSCAccountType);
  auto error = platform::Error::fromValue(failures_[0].at(nxoauth2::NXOAuth2AccountStoreErrorKey));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "NXOAuth2HTTPErrorDomain");
  EXPECT_EQ(error->code, 401);
  EXPECT_EQ(SCSoundCloud::account(), nullptr);
  EXPECT_EQ(changes_, 0);
}

// Starting the web sign-in signs the password account out synchronously. The account change has
// already been counted when the call returns, before any pumping.
TEST_F(SoundCloudTest, TheWebSignInSignsOutFirstThenExchangesTheCode) {
  ASSERT_TRUE(signInWithPassword());
  const int before = changes_;
  std::optional<URL> prepared;
  SCSoundCloud::requestAccessWithPreparedAuthorizationURLHandler([&](const URL& u) {
    // Already signed out when the page is handed over.
    EXPECT_EQ(SCSoundCloud::account(), nullptr);
    prepared = u;
  });
  EXPECT_EQ(changes_, before + 1);
  ASSERT_TRUE(prepared);
  // Only the prefix is pinned; state and the PKCE parameters follow it.
  EXPECT_EQ(prepared->absoluteString().rfind(
                sc_.url("/connect") + "?response_type=code&client_id=consumer-key&redirect_uri=x-igroovebix%3A%2F%2Fsoundcloud%2Fcallback", 0),
            0u);
  const std::optional<URL> landing = followSignInPage(*prepared);
  ASSERT_TRUE(landing);
  EXPECT_EQ(landing->absoluteString().rfind("x-igroovebix://soundcloud/callback?code=XYZ1&state=", 0), 0u);
  // Pages on the way to the redirect are not taken.
  EXPECT_FALSE(SCSoundCloud::handleRedirectURL(*prepared));
  EXPECT_TRUE(SCSoundCloud::handleRedirectURL(*landing));
  // Two changes: the sign-out when the page was prepared and the new account after the exchange.
  ASSERT_TRUE(pumpMainLoopUntil([&] { return changes_ == before + 2; }));
  auto account = SCSoundCloud::account();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->oauthAccount()->accessToken()->accessToken(), "tok-2");
  const auto reqs = sc_.server().requests();
  // The code exchange is the last request the server saw, and it must repeat the same
  // redirect_uri.
  const auto& exchange = reqs.back();
  EXPECT_EQ(igbtest::formMap(exchange).at("grant_type"), "authorization_code");
  EXPECT_EQ(igbtest::formMap(exchange).at("redirect_uri"), "x-igroovebix://soundcloud/callback");
}

// The denied redirect is refused, and its failure is posted before handleRedirectURL returns, so
// it is checked without pumping.
TEST_F(SoundCloudTest, ADeniedWebSignInIsAnnouncedWithTheServersError) {
  sc_.setDenySignIn(true);
  std::optional<URL> prepared;
  SCSoundCloud::requestAccessWithPreparedAuthorizationURLHandler([&](const URL& u) { prepared = u; });
  const std::optional<URL> landing = followSignInPage(*prepared);
  ASSERT_TRUE(landing);
  EXPECT_FALSE(SCSoundCloud::handleRedirectURL(*landing));
  ASSERT_EQ(failures_.size(), 1u);
  auto error = platform::Error::fromValue(failures_[0].at(nxoauth2::NXOAuth2AccountStoreErrorKey));
  EXPECT_EQ(error->domain, "NXOAuth2ErrorDomain");
  // The test expects this code in the OAuth2 error domain rather than the server's error text.
  EXPECT_EQ(error->code, -1005);
  EXPECT_EQ(SCSoundCloud::account(), nullptr);
}

TEST_F(SoundCloudTest, CallsAreSignedAndTheirJSONKeeps64BitIds) {
  auto account = signInWithPassword();
  ASSERT_TRUE(account);
  // For a GET the parameters land in the query string, as checked on the recorded target below.
  HandlerResult me = call(SCRequestMethodGET, "/me.json", NXOAuth2Parameters{{"client_id", "consumer-key"}}, account);
  ASSERT_FALSE(me.error);
  const jk::Value json = jk::Value::data(me.body).data()->objectFromJSONData();
  ASSERT_TRUE(json.isDictionary());
  EXPECT_EQ(json["id"].int64Value(), 9007199254740993LL);  // not representable as a double
  EXPECT_EQ(json["username"].stringView(), "dj");
  EXPECT_TRUE(json["avatar_url"].isNull());
  const auto r = sc_.server().requests().back();
  EXPECT_EQ(r.target, "/me.json?client_id=consumer-key");
  EXPECT_EQ(r.header("Authorization"), "OAuth tok-1");

  HandlerResult upload = call(SCRequestMethodPOST, "/tracks.json", NXOAuth2Parameters{{"track[title]", "Bounce 120 BPM"}}, account);
  ASSERT_FALSE(upload.error);
  EXPECT_EQ(upload.response->statusCode, 201);
  const jk::Value track = jk::Value::data(upload.body).data()->objectFromJSONData();
  EXPECT_EQ(track["id"].int64Value(), 4294967296LL);
  EXPECT_EQ(track["title"].stringView(), "Bounce 120 BPM");
  // The POST body reports sending progress to the progress handler.
  EXPECT_FALSE(upload.progress.empty());
}

TEST_F(SoundCloudTest, MethodCodesBecomeHTTPMethods) {
  auto account = signInWithPassword();
  ASSERT_TRUE(account);
  // Codes 7 and -1 are outside the named methods, and both fall back to GET in the string and on
  // the wire.
  const std::pair<SCRequestMethod, const char*> table[] = {
      {SCRequestMethodGET, "GET"},  {SCRequestMethodPOST, "POST"}, {SCRequestMethodPUT, "PUT"},
      {SCRequestMethodDELETE, "DELETE"}, {SCRequestMethodHEAD, "HEAD"}, {7, "GET"}, {-1, "GET"},
  };
  for (auto [code, method] : table) {
    SCOPED_TRACE(code);
    EXPECT_EQ(SCRequestMethodString(code), method);
    // Each method reaches the server's echo branch, and the recorded method must match the table.
    HandlerResult r = call(code, "/tracks/4294967296.json", NXOAuth2Parameters{{"track[genre]", "techno"}}, account);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(sc_.server().requests().back().method, method);
  }
  auto request = SCRequest::initWithMethod(SCRequestMethodDELETE, *URL::withString(sc_.url("/x")));
  EXPECT_EQ(request->requestMethod(), SCRequestMethodDELETE);
  request->setRequestMethod(SCRequestMethodPUT);
  // The SC method and the wrapped OAuth request share one method: setting either side changes what
  // the other reports.
  EXPECT_EQ(request->oauthRequest()->requestMethod(), "PUT");
  // A lower-case "post" still maps to POST, and an unknown verb such as PATCH reads back as GET.
  request->oauthRequest()->setRequestMethod("post");
  EXPECT_EQ(request->requestMethod(), SCRequestMethodPOST);
  request->oauthRequest()->setRequestMethod("PATCH");
  EXPECT_EQ(request->requestMethod(), SCRequestMethodGET);
  EXPECT_EQ(request->account(), nullptr);
  request->setAccount(account);
  EXPECT_EQ(request->account()->identifier(), account->identifier());
  // Once an account is set, the signed request carries that account's token.
  EXPECT_EQ(request->signedURLRequest().valueForHTTPHeaderField("Authorization"), "OAuth tok-1");
}

// Cancelling by a perform handle and by a wrapped request both stop the handler; values that are
// not requests are ignored.
TEST_F(SoundCloudTest, CancellingHandlesOfEitherKindAndIgnoringOthers) {
  auto account = signInWithPassword();
  HandlerResult a, b;
  auto handle = SCRequest::performMethod(SCRequestMethodGET, *URL::withString(sc_.url("/a")), std::nullopt, account,
                                         nullptr, a.handler());
  auto wrapped = SCRequest::initWithMethod(SCRequestMethodGET, *URL::withString(sc_.url("/b")));
  wrapped->setAccount(account);
  wrapped->performRequestWithSendingProgressHandler(nullptr, b.handler());
  SCRequest::cancelRequest(std::string("not a request"));
  SCRequest::cancelRequest(42);
  SCRequest::cancelRequest(handle);
  SCRequest::cancelRequest(wrapped);
  // The predicate is never true, so this just runs the loop for 0.3 s, giving a cancelled request
  // time to call back if it were going to.
  pumpMainLoopUntil([] { return false; }, 0.3);
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(b.calls, 0);
}

// An expired token with a refused refresh fails the call and signs the account out, announcing
// both.
TEST_F(SoundCloudTest, ARefusedRefreshSignsOutAndIsAnnounced) {
  auto account = signInWithPassword();
  ASSERT_TRUE(account);
  const std::string id = account->identifier();
  // Expire the token long ago so the next call refreshes first.
  auto old = account->oauthAccount()->accessToken();
  // The same tokens with an expiry an hour in the past force a refresh before the next call.
  account->oauthAccount()->oauthClient()->setAccessToken(nxoauth2::NXOAuth2AccessToken::make(
      old->accessToken(), old->refreshToken(), platform::Date{nxoauth2::nxoauth2_now().secondsSince1970 - 3600}));
  sc_.setRefreshStatus(401);
  const int before = changes_;
  HandlerResult r = call(SCRequestMethodGET, "/me.json", std::nullopt, account);
  ASSERT_TRUE(r.error);
  // The test expects this code on the handler's error; the sign-out follows as a separate
  // notification.
  EXPECT_EQ(r.error->code, -2001);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return changes_ > before; }));
  EXPECT_EQ(SCSoundCloud::account(), nullptr);
  EXPECT_EQ(tokenFailures_, (std::vector<std::string>{id}));
}

TEST_F(SoundCloudTest, RemoveAccessSignsOutEveryAccountOfTheService) {
  ASSERT_TRUE(signInWithPassword());
  ASSERT_TRUE(signInWithPassword());
  auto& store = NXOAuth2AccountStore::sharedStore();
  // A second account type on the same store and server, to show that removal is scoped to the
  // SDK's type.
  store.setClientID("other", "s", *URL::withString(sc_.url("/connect")), *URL::withString(sc_.url("/oauth2/token")),
                    *URL::withString("x-other://cb"), "org.other.api");
  store.requestAccessToAccountWithType("org.other.api", "dj", "secret");
  // The account-change relay fires for the other type too, so three changes are counted: two
  // SoundCloud sign-ins plus this one.
  ASSERT_TRUE(pumpMainLoopUntil([&] { return changes_ == 3; }));  // re-posted whatever the type
  SCSoundCloud::removeAccess();
  // Two more, one for each SoundCloud account removed, posted before removeAccess returns.
  EXPECT_EQ(changes_, 5);
  EXPECT_EQ(SCSoundCloud::account(), nullptr);
  EXPECT_EQ(store.accountsWithAccountType("org.other.api").size(), 1u);
}

TEST_F(SoundCloudTest, TheConfigurationAndTheSandboxFlag) {
  platform::Dictionary c = SCSoundCloud::configuration();
  EXPECT_EQ(c.at(kSCConfigurationClientID).stringValue(), "consumer-key");
  EXPECT_EQ(c.at(kSCConfigurationSecret).stringValue(), "consumer-secret");
  EXPECT_EQ(c.at(kSCConfigurationRedirectURL).stringValue(), "x-igroovebix://soundcloud/callback");
  EXPECT_EQ(c.at(kSCConfigurationAuthorizeURL).stringValue(), sc_.url("/connect"));
  EXPECT_EQ(c.at(kSCConfigurationAPIURL).stringValue(), sc_.url("/"));
  EXPECT_EQ(c.at(kSCConfigurationSandbox), platform::Value(false));
  const SCServiceEndpoints e = SCSoundCloud::serviceEndpoints();
  // Making the token URL equal the sandbox token URL turns the sandbox flag on once the client is
  // registered again.
  SCSoundCloud::setServiceEndpoints({e.authorizeURL, e.sandboxTokenURL, e.apiURL, e.sandboxTokenURL});
  SCSoundCloud::setClientID("k", "s", redirect_);
  EXPECT_EQ(SCSoundCloud::configuration().at(kSCConfigurationSandbox), platform::Value(true));
  EXPECT_THROW(SCSoundCloud::setClientID("", "s", redirect_), std::invalid_argument);
  EXPECT_THROW(SCSoundCloud::setClientID("k", "", redirect_), std::invalid_argument);
  NXOAuth2AccountStore::resetSharedStoreForTesting();
  // With the store reset, no client is configured, and configuration throws.
  EXPECT_THROW(SCSoundCloud::configuration(), std::logic_error);
}

TEST_F(SoundCloudTest, StandardEndpointsAreTheServicesOverHttps) {
  const SCServiceEndpoints s = SCServiceEndpoints::standard();
  EXPECT_EQ(s.authorizeURL.absoluteString(), "https://soundcloud.com/connect");
  EXPECT_EQ(s.tokenURL.absoluteString(), "https://api.soundcloud.com/oauth2/token");
  EXPECT_EQ(s.apiURL.absoluteString(), "https://api.soundcloud.com/");
  EXPECT_EQ(s.sandboxTokenURL.scheme(), "https");
}

// userInfo is kept in the OAuth account's user data, so a fresh wrapper and the underlying account
// both see it.
TEST_F(SoundCloudTest, UserInfoIsTheAccountsUserData) {
  auto account = signInWithPassword();
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->userInfo().empty());
  account->setUserInfo({{"username", platform::Value("dj")}});
  EXPECT_EQ(SCSoundCloud::account()->userInfo().at("username").stringValue(), "dj");
  EXPECT_EQ(account->oauthAccount()->userData().find("username")->stringValue(), "dj");
}

}  // namespace
