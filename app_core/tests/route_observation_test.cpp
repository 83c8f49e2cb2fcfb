/*
 * Tests that the router's push, pop, offAll and back reach controllers registered for each route
 * through the route-observer mixin, and that the controller registry keys entries by type and tag.
 * Each test gets a fresh host widget and a page table whose builders register a journaling
 * controller as their page is made. Those controllers write their lifecycle hooks and the route
 * records they receive into one shared Journal. Delivery is queued, so tests wait on the journal
 * before they compare it exactly. TearDown resets the router, then the registry, then drops the
 * host.
 */
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app_core/controllers.h"
#include "app_core/route_observers.h"
#include "app_core/router.h"
#include "qt_printers.h"

namespace orvex {
namespace {

// One journal is shared by every controller of a test, so the order of entries across routes is
// the order in which the events reached them.
struct Journal {
  QStringList records;  // every record a controller saw, as text
  QStringList hooks;    // lifecycle and dispatch hooks, "<route>:<hook>"
};

// A screen controller that observes routes and writes down what it sees.
class ObservingLogic : public RouterObserverRoutaMixin {
 public:
  // Holds a reference only: the journal is a fixture member, and TearDown resets the registry
  // before the fixture and its journal are destroyed.
  explicit ObservingLogic(Journal& journal) : m_journal(journal) {}

 protected:
  void onInit() override {
    // The base setup runs before this controller writes its hook, and in onClose the base teardown
    // runs after it, so each hook is written while the mixin's state is in place.
    RouterObserverRoutaMixin::onInit();
    m_journal.hooks << currentRoute() + ":init";
  }
  void onReady() override { m_journal.hooks << currentRoute() + ":ready"; }
  void onClose() override {
    m_journal.hooks << currentRoute() + ":close";
    RouterObserverRoutaMixin::onClose();
  }
  // A record reads "<route> saw " plus the record's text, e.g. "/home saw /album---push---/home"
  // when "/album" is pushed over "/home".
  void listenRouteChange(const RouterStreamData& data) override {
    m_journal.records << currentRoute() + " saw " + data.toString();
  }
  // Written when another route is pushed above this controller's route; didPopNext is written when
  // that route is popped and this one is on top again.
  void didPushNext(const RouterStreamData&) override {
    m_journal.hooks << currentRoute() + ":covered";
  }
  void didPopNext(const RouterStreamData&) override {
    m_journal.hooks << currentRoute() + ":top again";
  }

 private:
  Journal& m_journal;
};

// Each page registers its own type because the registry keys by type; the tests check isRegistered
// per type to see a route's controller disposed.
class HomeLogicStub final : public ObservingLogic {
 public:
  using ObservingLogic::ObservingLogic;
};
class AlbumLogicStub final : public ObservingLogic {
 public:
  using ObservingLogic::ObservingLogic;
};
class LandingLogicStub final : public ObservingLogic {
 public:
  using ObservingLogic::ObservingLogic;
};
class LateLogic final : public ObservingLogic {
 public:
  using ObservingLogic::ObservingLogic;
};

class RouteObservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_host = std::make_unique<QWidget>();
    m_host->resize(400, 300);
    m_host->show();
    Router& router = Router::instance();
    router.reset();
    // Wraps a registration step into a page builder that first registers the route's controller
    // and then returns a label named after the route. "/setting" registers none.
    auto page = [this](auto make) {
      return [this, make](const RouteInfo& route) -> QWidget* {
        make();
        return new QLabel(route.name);
      };
    };
    router.setPages({
        {"/landing",
         page([this] { Controllers::put(std::make_unique<LandingLogicStub>(m_journal)); })},
        {"/home", page([this] { Controllers::put(std::make_unique<HomeLogicStub>(m_journal)); })},
        {"/album", page([this] { Controllers::put(std::make_unique<AlbumLogicStub>(m_journal)); })},
        {"/setting", page([] {})},
    });
    router.setObservers({&CustomRouteObservers::observer()});
    router.setHost(m_host.get());
  }
  // The router is reset first, then the registry is cleared, and the host, which the router was
  // given, is released last.
  void TearDown() override {
    Router::instance().reset();
    Controllers::resetForTests();
    m_host.reset();
  }
  // Waits until the journal holds every one of `hooks` and `records` (they
  // arrive queued and after first frames).
  [[nodiscard]] bool journalHolds(const QStringList& hooks, const QStringList& records = {}) const {
    // qWaitFor keeps processing events while it polls, for at most 5000 ms, and returns false on
    // timeout, so the ASSERT around each call stops the test.
    return QTest::qWaitFor(
        [&] {
          // Checks containment only, not order or count; each test checks order with exact
          // comparisons at its end.
          const auto holds = [](const QStringList& seen, const QStringList& wanted) {
            return std::all_of(wanted.cbegin(), wanted.cend(),
                               [&](const QString& w) { return seen.contains(w); });
          };
          return holds(m_journal.hooks, hooks) && holds(m_journal.records, records);
        },
        5000);
  }

  Journal m_journal;
  std::unique_ptr<QWidget> m_host;
};

TEST_F(RouteObservationTest, PushPopAndTheLandingRemovalReachSubscribedControllers) {
  Router& router = Router::instance();
  router.push("/landing");
  ASSERT_TRUE(journalHolds({"/landing:ready"}));
  // The landing screen replaces itself with "/home" as the only route.
  router.offAll("/home");
  // The landing route's own removal reaches its controller as a replace whose previous route is
  // null.
  ASSERT_TRUE(
      journalHolds({"/landing:close", "/home:ready"}, {"/landing saw /landing---replace---null"}));
  EXPECT_EQ(router.stack().size(), 1);
  EXPECT_EQ(router.currentRoute(), "/home");
  EXPECT_FALSE(router.back());  // nothing to go back to
  // The landing controller went away with its route.
  EXPECT_FALSE(Controllers::isRegistered<LandingLogicStub>());

  router.push("/album");
  // Record text is route, action and the route below, e.g. "/album", push, "/home".
  ASSERT_TRUE(journalHolds({"/album:ready"}, {"/home saw /album---push---/home"}));
  EXPECT_TRUE(router.back());
  ASSERT_TRUE(journalHolds({"/album:close"},
                           {"/home saw /album---pop---/home", "/album saw /album---pop---/home"}));
  EXPECT_FALSE(Controllers::isRegistered<AlbumLogicStub>());  // disposed with its route

  EXPECT_EQ(m_journal.records, (QStringList{
                                   // The landing controller sees the push of "/home" and its own
                                   // removal, which arrives as a replace; "/home"'s controller,
                                   // made after those changes, sees neither.
                                   "/landing saw /home---push---/landing",
                                   "/landing saw /landing---replace---null",
                                   "/home saw /album---push---/home",
                                   "/home saw /album---pop---/home",
                                   // A route's own controllers still hear of its removal.
                                   "/album saw /album---pop---/home",
                               }));
  // A new route's controller inits while its page is built, before the route below hears it is
  // covered, and a removed route closes before the new one is ready.
  EXPECT_EQ(m_journal.hooks, (QStringList{
                                 "/landing:init",
                                 "/landing:ready",
                                 "/home:init",
                                 "/landing:covered",
                                 "/landing:close",
                                 "/home:ready",
                                 "/album:init",
                                 "/home:covered",
                                 "/album:ready",
                                 "/home:top again",
                                 "/album:close",
                             }));
}

TEST_F(RouteObservationTest, ControllerCreatedAfterAChangeDoesNotReceiveIt) {
  Router& router = Router::instance();
  router.push("/home");
  ASSERT_TRUE(journalHolds({"/home:ready"}));
  router.push("/setting");
  // Registered in the same turn, before the record is delivered.
  auto* late = Controllers::put(std::make_unique<LateLogic>(m_journal));
  // The controller is tied to the route that is current when it is registered: "/setting", whose
  // page registers no controller of its own.
  EXPECT_EQ(late->routeId(), router.current()->id);
  ASSERT_TRUE(journalHolds({}, {"/home saw /setting---push---/home"}));
  router.pop();
  ASSERT_TRUE(journalHolds({}, {"/setting saw /setting---pop---/home"}));
  // Disposal follows the pop's delivery, so the test waits for it instead of checking at once.
  ASSERT_TRUE(QTest::qWaitFor([] { return !Controllers::isRegistered<LateLogic>(); }, 5000));
  EXPECT_EQ(m_journal.records,
            (QStringList{"/home saw /setting---push---/home", "/home saw /setting---pop---/home",
                         "/setting saw /setting---pop---/home"}));
  EXPECT_FALSE(Controllers::isRegistered<LateLogic>());  // it belonged to "/setting"
}

TEST_F(RouteObservationTest, RegistryKeysByTypeAndTagAndReturnsResults) {
  Router& router = Router::instance();
  router.push("/home");
  auto* a = Controllers::put(std::make_unique<LateLogic>(m_journal), "a");
  // A second put under the same type and tag returns the controller already registered.
  auto* again = Controllers::put(std::make_unique<LateLogic>(m_journal), "a");
  auto* b = Controllers::put(std::make_unique<LateLogic>(m_journal), "b");
  EXPECT_EQ(a, again);  // the registered one stays
  EXPECT_NE(a, b);
  EXPECT_EQ(Controllers::find<LateLogic>("b"), b);
  // The lookup without a tag finds nothing, because every LateLogic here was registered under a
  // tag.
  EXPECT_EQ(Controllers::find<LateLogic>(), nullptr);
  EXPECT_THROW((void)Controllers::get<LateLogic>("c"), std::runtime_error);
  EXPECT_TRUE(Controllers::remove<LateLogic>("a"));
  EXPECT_FALSE(Controllers::isRegistered<LateLogic>("a"));

  // push returns the new route's id; the argument passed with it can be read back while that route
  // is current.
  const RouteId album = router.push("/album", QVariant("arg"));
  EXPECT_EQ(router.arguments(), QVariant("arg"));
  // The result is taken before the pop, so the value passed to pop completes this task.
  auto result = router.result(album);
  router.pop(QVariant(42));
  EXPECT_EQ(QCoro::waitFor(result), QVariant(42));
  // An unknown route name returns id 0 and leaves "/home" on top.
  EXPECT_EQ(router.push("/nowhere"), 0u);
  EXPECT_EQ(router.currentRoute(), "/home");
}

}  // namespace
}  // namespace orvex
