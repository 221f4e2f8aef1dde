// The query relay of the loaded agent: routing by controller number, walking
// across controllers, error status and index, and the settings' community.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/testing.h"
#include "tests/agent/agent_host.h"

namespace {

Oid Object(UINT controller, std::initializer_list<UINT> tail) {
  Oid oid = Enterprise({1, controller});
  oid.insert(oid.end(), tail.begin(), tail.end());
  return oid;
}
// Scalars of the engine's controller group: 1 model, 2 serial, 7 kind.
Oid Serial(UINT controller) { return Object(controller, {1, 2, 0}); }
Oid Kind(UINT controller) { return Object(controller, {1, 7, 0}); }
Oid FirstObject(UINT controller) { return Object(controller, {1, 1, 0}); }

class AgentQuery : public AgentHost {
 protected:
  void StartTwo(const std::string& extra2 = "", const std::string& extra9 = "") {
    std::string more2 = extra2.empty() ? "" : ", " + extra2;
    std::string more9 = extra9.empty() ? "" : ", " + extra9;
    StartSimulator(ScenarioJson({
        ControllerJson(2, "\"serial\": \"SER-TWO\", \"kind\": 1" + more2),
        ControllerJson(9, "\"serial\": \"SER-NINE\", \"kind\": 3" + more9),
    }));
    Load();
    ASSERT_TRUE(Init());
  }
};

TEST_F(AgentQuery, GetAndGetNextRewriteTheControllerNumber) {
  StartTwo();
  Var serial = Get(Serial(2));
  EXPECT_EQ(serial.name, Serial(2));
  EXPECT_EQ(serial.type, ASN_OCTETSTRING);
  EXPECT_EQ(serial.text, "SER-NINE");
  Var kind = Get(Kind(2));
  EXPECT_EQ(kind.type, ASN_INTEGER);
  EXPECT_EQ(kind.number, 3);
  EXPECT_EQ(Get(Kind(1)).number, 1);
  // The engine was asked as controller 1; the answer comes back as 2.
  EXPECT_GE(CountTrace("Call MibFunc: 1.3.6.1.4.1.47319.1.1.1.7.0"), 1);
  Var next = GetNext(Object(2, {1, 1, 0}));
  EXPECT_EQ(next.name, Serial(2));
  EXPECT_EQ(next.text, "SER-NINE");
}

// The agent writes nothing: a SET (or any request but GET and GETNEXT) is
// refused with noSuchName at the first binding and reaches no controller.
TEST_F(AgentQuery, SetAndOtherRequestsAreRefused) {
  StartTwo();
  for (BYTE type : {BYTE{SNMP_PDU_SET}, BYTE{SNMP_PDU_GETBULK}, BYTE{0x00}}) {
    SCOPED_TRACE(static_cast<int>(type));
    int asked = CountTrace("Call MibFunc: 1.3.6.1.4.1.47319.1.1.1.1.0");
    Reply r = Query(type, {Object(2, {1, 1, 0}), Kind(1)});
    EXPECT_EQ(r.result, TRUE);
    EXPECT_EQ(r.error_status, SNMP_ERRORSTATUS_NOSUCHNAME);
    EXPECT_EQ(r.error_index, 1);
    EXPECT_EQ(r.vars[0].name, Object(2, {1, 1, 0}));
    EXPECT_EQ(r.vars[0].type, ASN_NULL);
    EXPECT_EQ(r.vars[1].name, Kind(1));
    EXPECT_EQ(r.vars[1].type, ASN_NULL);
    EXPECT_EQ(CountTrace("Call MibFunc: 1.3.6.1.4.1.47319.1.1.1.1.0"), asked);
    Reply empty = Query(type, {});
    EXPECT_EQ(empty.error_status, -7);
    EXPECT_EQ(empty.error_index, -7);
  }
}

// A GETNEXT of a name whose text is longer than the library takes answers the
// first object after that name, on the same controller, wherever it falls.
TEST_F(AgentQuery, GetNextOfLongNamesAnswersTheNextObject) {
  StartTwo();
  std::vector<Var> walk = Walk(Enterprise({}));
  ASSERT_GT(walk.size(), 4u);
  size_t last_of_first = 0;
  while (walk[last_of_first + 1].name[8] == 1) ++last_of_first;
  auto extended = [](Oid name, std::initializer_list<UINT> tail) {
    name.insert(name.end(), tail.begin(), tail.end());
    return name;
  };
  const UINT kBig = 4294967295u;
  struct Case {
    Oid asked;
    Oid expected;  // empty: the walk ends, the binding stays as it came
  } cases[] = {
      // Just after controller 1's first object.
      {extended(walk[0].name, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       walk[1].name},
      {extended(walk[2].name, {kBig, kBig, kBig, kBig, kBig, kBig}), walk[3].name},
      {extended(walk[1].name, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
       walk[2].name},
      // Large sub-identifiers right after the controller: past all its objects.
      {Object(1, {kBig, kBig, kBig, kBig, kBig, kBig}), walk[last_of_first + 1].name},
      {extended(walk[last_of_first].name, {kBig, kBig, kBig, kBig, kBig, kBig}),
       walk[last_of_first + 1].name},
      {extended(walk[last_of_first + 1].name,
                {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}),
       walk[last_of_first + 2].name},
      {extended(walk.back().name, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Dotted(c.asked));
    ASSERT_GT(Dotted(c.asked).size(), 63u);  // longer than the library takes
    Var next = GetNext(c.asked);
    if (c.expected.empty()) {
      EXPECT_EQ(next.name, c.asked);
      EXPECT_EQ(next.type, ASN_NULL);
    } else {
      EXPECT_EQ(next.name, c.expected);
      EXPECT_NE(next.type, ASN_NULL);
    }
  }
}

// Names the relay cannot route to a controller never touch anything outside
// the name or the table: GET leaves them as they came (no such object); GETNEXT
// starts at the first controller's first object when the name sorts before it.
TEST_F(AgentQuery, NamesOutsideTheControllersSubtrees) {
  StartTwo();
  struct Case {
    BYTE type;
    Oid name;
    Oid answer;  // empty: the binding stays as it came
  } cases[] = {
      {SNMP_PDU_GET, Enterprise({}), {}},
      {SNMP_PDU_GET, Enterprise({1}), {}},
      {SNMP_PDU_GET, Object(0, {1, 2, 0}), {}},
      {SNMP_PDU_GET, Object(3, {1, 2, 0}), {}},
      {SNMP_PDU_GET, Object(0xFFFFFFFFu, {1, 2, 0}), {}},
      {SNMP_PDU_GET, Enterprise({2, 2, 1, 2, 0}), {}},
      {SNMP_PDU_GET, {1, 3, 6}, {}},
      {SNMP_PDU_GET, {}, {}},
      {SNMP_PDU_GETNEXT, Enterprise({}), FirstObject(1)},
      {SNMP_PDU_GETNEXT, Enterprise({1}), FirstObject(1)},
      {SNMP_PDU_GETNEXT, Enterprise({0, 5, 5}), FirstObject(1)},
      {SNMP_PDU_GETNEXT, Object(0, {9, 9}), FirstObject(1)},
      {SNMP_PDU_GETNEXT, {1, 3, 6, 1, 2, 1}, FirstObject(1)},
      {SNMP_PDU_GETNEXT, Object(1, {99}), FirstObject(2)},
      {SNMP_PDU_GETNEXT, Object(2, {99}), {}},
      {SNMP_PDU_GETNEXT, Object(3, {}), {}},
      {SNMP_PDU_GETNEXT, Object(0xFFFFFFFFu, {}), {}},
      {SNMP_PDU_GETNEXT, Enterprise({2}), {}},
      {SNMP_PDU_GETNEXT, {1, 3, 6, 1, 6}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.type == SNMP_PDU_GET ? "GET " : "GETNEXT ") + Dotted(c.name));
    Reply r = Query(c.type, {c.name});
    EXPECT_EQ(r.result, TRUE);
    EXPECT_EQ(r.error_status, 0);
    EXPECT_EQ(r.error_index, -7);
    if (c.answer.empty()) {
      EXPECT_EQ(r.vars[0].name, c.name);
      EXPECT_EQ(r.vars[0].type, ASN_NULL);
    } else {
      EXPECT_EQ(r.vars[0].name, c.answer);
      EXPECT_EQ(r.vars[0].type, ASN_OCTETSTRING);
    }
  }
}

TEST_F(AgentQuery, WalkVisitsEveryControllerInOrder) {
  StartTwo();
  std::vector<Var> walk = Walk(Enterprise({}));
  ASSERT_FALSE(walk.empty());
  size_t first_of_second = 0;
  for (size_t i = 0; i < walk.size(); ++i) {
    SCOPED_TRACE(Dotted(walk[i].name));
    ASSERT_GE(walk[i].name.size(), 10u);
    EXPECT_TRUE(
        std::equal(walk[i].name.begin(), walk[i].name.begin() + 8, Enterprise({1}).begin()));
    EXPECT_TRUE(walk[i].type == ASN_INTEGER || walk[i].type == ASN_OCTETSTRING);
    if (i > 0) EXPECT_TRUE(walk[i - 1].name < walk[i].name);
    if (walk[i].name[8] == 2 && first_of_second == 0) first_of_second = i;
  }
  ASSERT_GT(first_of_second, 0u);
  EXPECT_EQ(walk.size(), 2 * first_of_second);  // both controllers serve the same objects
  EXPECT_EQ(walk.back().name[8], 2u);
  auto serials = std::count_if(walk.begin(), walk.end(), [](const Var& v) {
    return v.text == "SER-TWO" || v.text == "SER-NINE";
  });
  EXPECT_EQ(serials, 2);
}

TEST_F(AgentQuery, DeadControllerDoesNotHideTheOthers) {
  StartTwo();
  size_t full = Walk(Enterprise({})).size();
  ASSERT_TRUE(At(2)->SetFault("bad-checksum", true));
  std::vector<Var> walk = Walk(Enterprise({}));
  ASSERT_EQ(walk.size(), full / 2);
  for (const Var& v : walk) EXPECT_EQ(v.name.at(8), 2u);
  EXPECT_GE(CountTrace("Failed to KavSnmp, state = 0x2"), 1);
  // A GET of the dead controller's object fails quietly.
  Reply r = Query(SNMP_PDU_GET, {Serial(1)});
  EXPECT_EQ(r.error_status, 0);
  EXPECT_EQ(r.vars[0].name, Serial(1));
  EXPECT_EQ(r.vars[0].type, ASN_NULL);
}

// The per-controller query of a host with a worker per controller: it never
// leaves the controller it is given, and it tells a failed exchange from the
// engine having no such object.
TEST_F(AgentQuery, PerControllerQueryStaysWithItsControllerAndTellsFailuresApart) {
  StartTwo();
  auto query = reinterpret_cast<PFNKAVSNMPEXTENSIONQUERYCONTROLLER>(
      dlsym(library_, "KavSnmpExtensionQueryController"));
  ASSERT_NE(query, nullptr);
  std::vector<Var> all = Walk(Enterprise({}));
  Oid last_of_first;
  for (const Var& v : all)
    if (v.name.at(8) == 1) last_of_first = v.name;
  ASSERT_FALSE(last_of_first.empty());

  struct Answer {
    Var var;
    BOOL failed = -1;
  };
  auto ask = [&](BYTE type, UINT controller, const Oid& name) {
    RFC1157VarBindList list = {static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind))), 1};
    AsnObjectIdentifier asked = {static_cast<UINT>(name.size()), const_cast<UINT*>(name.data())};
    SnmpUtilOidCpy(&list.list[0].name, &asked);
    list.list[0].value.asnType = ASN_NULL;
    AsnInteger32 status = 0, index = 0;
    Answer answer;
    EXPECT_TRUE(query(type, controller, &list, &status, &index, &answer.failed));
    EXPECT_EQ(status, 0);
    answer.var = ReadVar(list.list[0]);
    SnmpUtilVarBindListFree(&list);
    return answer;
  };

  struct Case {
    const char* what;
    BYTE type;
    UINT controller;
    Oid name;
    Oid expected;  // empty: left as it came
  } cases[] = {
      {"GETNEXT past the last object stays", SNMP_PDU_GETNEXT, 1, last_of_first, {}},
      {"GETNEXT from the controller's node", SNMP_PDU_GETNEXT, 2, Enterprise({1, 2}),
       FirstObject(2)},
      {"GETNEXT from before the controller", SNMP_PDU_GETNEXT, 2, FirstObject(1), FirstObject(2)},
      {"GETNEXT from after the controller", SNMP_PDU_GETNEXT, 1, FirstObject(2), {}},
      {"GET of another controller's object", SNMP_PDU_GET, 1, Serial(2), {}},
      {"GET of a missing object", SNMP_PDU_GET, 1, Object(1, {1, 99, 0}), {}},
      {"GET of the controller's object", SNMP_PDU_GET, 2, Serial(2), Serial(2)},
      {"no such controller", SNMP_PDU_GETNEXT, 3, Enterprise({1, 3}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = ask(c.type, c.controller, c.name);
    EXPECT_EQ(a.var.name, c.expected.empty() ? c.name : c.expected);
    EXPECT_EQ(a.var.type == ASN_NULL, c.expected.empty());
    EXPECT_EQ(a.failed, FALSE);
  }

  // A controller that answers garbage: its bindings stay as they came, and
  // the host is told that the exchange failed; the other one is unharmed.
  ASSERT_TRUE(At(2)->SetFault("bad-checksum", true));
  for (BYTE type : {BYTE{SNMP_PDU_GET}, BYTE{SNMP_PDU_GETNEXT}}) {
    Answer dead = ask(type, 1, Serial(1));
    EXPECT_EQ(dead.var.name, Serial(1));
    EXPECT_EQ(dead.var.type, ASN_NULL);
    EXPECT_EQ(dead.failed, TRUE);
  }
  // After the first failed exchange the other bindings are not asked for: a
  // controller that stopped answering would cost one time-out for each.
  {
    RFC1157VarBindList list = {static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(3 * sizeof(SnmpVarBind))),
                               3};
    const Oid names[] = {Serial(1), Kind(1), FirstObject(1)};
    for (UINT i = 0; i < 3; ++i) {
      AsnObjectIdentifier name = {static_cast<UINT>(names[i].size()),
                                  const_cast<UINT*>(names[i].data())};
      SnmpUtilOidCpy(&list.list[i].name, &name);
      list.list[i].value.asnType = ASN_NULL;
    }
    AsnInteger32 status = 0, index = 0;
    BOOL failed = FALSE;
    const int failures_before = CountTrace("Failed to KavSnmp, state = 0x2");
    EXPECT_TRUE(query(SNMP_PDU_GET, 1, &list, &status, &index, &failed));
    EXPECT_EQ(failed, TRUE);
    EXPECT_EQ(CountTrace("Failed to KavSnmp, state = 0x2"), failures_before + 1);
    EXPECT_EQ(CountTrace("Controller#1 failed; 2 bindings not asked"), 1);
    SnmpUtilVarBindListFree(&list);
  }
  Answer alive = ask(SNMP_PDU_GET, 2, Serial(2));
  EXPECT_EQ(alive.var.text, "SER-NINE");
  EXPECT_EQ(alive.failed, FALSE);
}

// The serial's bytes cannot be had: genErr, the error index names the binding,
// and the bindings after it stay as they came.
TEST_F(AgentQuery, FailedValueAllocationIsGenErrAtItsIndex) {
  const std::string serial = "GENERR-SERIAL";  // 13 bytes: no name is that long
  StartTwo("", "\"serial\": \"" + serial + "\"");
  FailAllocationsOfSize(static_cast<UINT>(serial.size()));
  Reply r = Query(SNMP_PDU_GET, {Kind(1), Serial(2), Kind(2)});
  FailAllocationsOfSize(0);
  EXPECT_EQ(r.error_status, SNMP_ERRORSTATUS_GENERR);
  EXPECT_EQ(r.error_index, 2);
  EXPECT_EQ(r.vars[0].number, 1);
  EXPECT_EQ(r.vars[1].name, Serial(2));
  EXPECT_EQ(r.vars[1].type, ASN_OCTETSTRING);
  EXPECT_EQ(r.vars[1].text, "");
  EXPECT_EQ(r.vars[2].type, ASN_NULL);
  EXPECT_EQ(r.vars[2].name, Kind(2));
  EXPECT_EQ(CountTrace("ErrStat = 0x5"), 1);

  Reply ok = Query(SNMP_PDU_GET, {Kind(1), Serial(2)});
  EXPECT_EQ(ok.error_status, 0);
  EXPECT_EQ(ok.error_index, -7);
  EXPECT_EQ(ok.vars[1].text, serial);
  Reply empty = Query(SNMP_PDU_GET, {});
  EXPECT_EQ(empty.error_status, -7);
  EXPECT_EQ(empty.error_index, -7);
}

// The community is re-read for every query: a change applies to the next one.
TEST_F(AgentQuery, CommunityChangeAppliesToTheNextQuery) {
  StartTwo("\"community\": \"secret\"", "\"community\": \"secret\"");
  Var refused = Get(Serial(1));
  EXPECT_EQ(refused.type, ASN_NULL);
  EXPECT_GE(CountTrace("Community = [public]"), 1);
  WriteSettings(0, "secret");
  Var answered = Get(Serial(1));
  EXPECT_EQ(answered.text, "SER-TWO");
  EXPECT_GE(CountTrace("Community = [secret]"), 1);
}

// One look at the settings file serves a whole query, whatever it asks (several
// bindings, a walk across controllers, one controller alone) and whether the
// file is there or not: the settings are still read for every query.
TEST_F(AgentQuery, EachQueryLooksAtTheSettingsFileOnce) {
  StartTwo();
  auto per_controller = reinterpret_cast<PFNKAVSNMPEXTENSIONQUERYCONTROLLER>(
      dlsym(library_, "KavSnmpExtensionQueryController"));
  ASSERT_NE(per_controller, nullptr);
  const auto query_one = [&](BYTE type, const Oid& name) {
    RFC1157VarBindList list = {static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind))), 1};
    AsnObjectIdentifier asked = {static_cast<UINT>(name.size()), const_cast<UINT*>(name.data())};
    SnmpUtilOidCpy(&list.list[0].name, &asked);
    list.list[0].value.asnType = ASN_NULL;
    AsnInteger32 status = 0, index = 0;
    BOOL failed = FALSE;
    EXPECT_TRUE(per_controller(type, 1, &list, &status, &index, &failed));
    const Var answer = ReadVar(list.list[0]);
    SnmpUtilVarBindListFree(&list);
    return answer;
  };
  struct Case {
    const char* what;
    std::function<std::string()> ask;  // the serial or model it was answered with
    std::string answer;
  } cases[] = {
      {"a GET", [&] { return Get(Serial(1)).text; }, "SER-TWO"},
      {"a GETNEXT past the first controller's objects",
       [&] { return GetNext(Object(1, {9})).text; }, "KV-1220"},
      {"a GET of several bindings",
       [&] {
         Reply r = Query(SNMP_PDU_GET, {Serial(1), Kind(1), Serial(2)});
         return r.vars.size() == 3 ? r.vars[2].text : std::string("(bindings missing)");
       },
       "SER-NINE"},
      {"a query of one controller", [&] { return query_one(SNMP_PDU_GET, Serial(1)).text; },
       "SER-TWO"},
  };
  // A file that has been left alone for a second counts as settled; one just
  // written is read again until it is. The first query after that reads the
  // new version (a look, then the open); the queries after it only look.
  WriteSettings(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(Get(Serial(1)).text, "SER-TWO");
  for (bool file : {true, false}) {
    if (!file) WriteSettingsFile("");
    for (const auto& c : cases) {
      const unsigned long before = KavTestProfileFileChecks();
      EXPECT_EQ(c.ask(), c.answer) << c.what;
      EXPECT_EQ(KavTestProfileFileChecks() - before, 1u)
          << c.what << (file ? "" : " without a settings file");
    }
  }
}

}  // namespace
