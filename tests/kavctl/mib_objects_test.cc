// kavctl's table of MIB objects against the shipped mibs/KAVOR-RAID-MIB.txt:
// every readable object of the MIB is in the table with its place, kind,
// units and enumeration, and the table has nothing else, so the two cannot
// drift apart.
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tools/kavctl/MibObjects.h"

namespace kavctl {
namespace {

// Fields of one OBJECT-TYPE clause as the parser below reads them; enums[i] and labels[i] belong
// together, with the label in enums left null and compared from labels instead.
struct MibFileObject {
  std::string parent;
  int number = 0;
  std::string syntax;
  std::string units;
  std::string access;
  std::vector<MibEnum> enums;
  std::vector<std::string> labels;  // enum labels, kept alive for MibEnum
};

// Returns an empty string when the file cannot be read, which the tests assert against.
std::string ReadMib() {
  std::ifstream in(std::string(KAV_SOURCE_DIR) + "/mibs/KAVOR-RAID-MIB.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each "NAME OBJECT-TYPE ... ::= { PARENT N }" clause of the module.
std::map<std::string, MibFileObject> ParseObjects(const std::string& mib) {
  std::map<std::string, MibFileObject> objects;
  const std::regex head(R"((\w+) OBJECT-TYPE)");
  const std::regex place(R"(::=\s*\{\s*(\w+)\s+(\d+)\s*\})");
  const std::regex units(R"(UNITS\s+\"([^\"]*)\")");
  const std::regex access(R"(MAX-ACCESS\s+([\w-]+))");
  const std::regex syntax(R"(SYNTAX\s+(\w+))");
  const std::regex item(R"((\w+)\((\d+)\))");
  for (auto it = std::sregex_iterator(mib.begin(), mib.end(), head); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1];
    // The clause runs from the object's name to the '}' that closes the first "::=" after it, so
    // the regexes below see only this object.
    const size_t start = static_cast<size_t>(it->position());
    const size_t end = mib.find("::=", start);
    const size_t close = mib.find('}', end);
    const std::string clause = mib.substr(start, close + 1 - start);
    MibFileObject o;
    std::smatch m;
    if (std::regex_search(clause, m, place)) {
      o.parent = m[1];
      o.number = std::stoi(m[2]);
    }
    if (std::regex_search(clause, m, units)) o.units = m[1];
    if (std::regex_search(clause, m, access)) o.access = m[1];
    if (std::regex_search(clause, m, syntax)) o.syntax = m[1];
    if (o.syntax == "INTEGER") {
      // In an INTEGER clause the first '{' opens its enumeration, ahead of the "::=" braces;
      // "normal(1) degraded(2)" yields labels normal, degraded and values 1, 2. A plain INTEGER
      // finds the "::=" braces instead, where no item matches, and gets no enums.
      const size_t open = clause.find('{');
      const std::string list = clause.substr(open, clause.find('}', open) - open);
      for (auto e = std::sregex_iterator(list.begin(), list.end(), item);
           e != std::sregex_iterator(); ++e) {
        o.labels.push_back((*e)[1]);
        o.enums.push_back({std::stoi((*e)[2]), nullptr});
      }
    }
    // A name defined twice keeps its last clause.
    objects[name] = o;
  }
  return objects;
}

// "NAME OBJECT IDENTIFIER ::= { PARENT N }" lines.
std::map<std::string, std::pair<std::string, int>> ParseIdentifiers(const std::string& mib) {
  std::map<std::string, std::pair<std::string, int>> ids;
  // Maps each identifier to its parent and number, for example kavor to {enterprises, 47319}.
  const std::regex line(R"((\w+)\s+OBJECT IDENTIFIER\s*::=\s*\{\s*(\w+)\s+(\d+)\s*\})");
  for (auto it = std::sregex_iterator(mib.begin(), mib.end(), line); it != std::sregex_iterator();
       ++it) {
    ids[(*it)[1]] = {(*it)[2], std::stoi((*it)[3])};
  }
  return ids;
}

TEST(MibObjects, RootAndGroupsAreTheMibs) {
  const std::string mib = ReadMib();
  ASSERT_FALSE(mib.empty());
  auto ids = ParseIdentifiers(mib);
  EXPECT_EQ(ids["kavor"], (std::pair<std::string, int>{"enterprises", 47319}));
  EXPECT_EQ(ids["kavorProducts"], (std::pair<std::string, int>{"kavor", 1}));
  EXPECT_NE(mib.find("::= { kavorProducts 1 }"), std::string::npos);  // kavRaidMIB
  // Elements 6, 7 and 8 of the root are the numbers of kavor, kavorProducts and the module itself,
  // matching the prefix 1.3.6.1.4.1.47319.1.1 of the names walked in the next test.
  EXPECT_EQ(kRaidMibRoot[6], 47319u);
  EXPECT_EQ(kRaidMibRoot[7], 1u);
  EXPECT_EQ(kRaidMibRoot[8], 1u);
  EXPECT_EQ(static_cast<uint32_t>(ids["kavController"].second), kGroupController);
  EXPECT_EQ(static_cast<uint32_t>(ids["kavHardwareMonitor"].second), kGroupHardwareMonitor);
  EXPECT_EQ(static_cast<uint32_t>(ids["kavRaidSets"].second), kGroupRaidSets);
  EXPECT_EQ(static_cast<uint32_t>(ids["kavVolumeSets"].second), kGroupVolumeSets);
  EXPECT_EQ(static_cast<uint32_t>(ids["kavDisks"].second), kGroupDisks);
  // Each table is column 1 of its group and each entry row 1 of its table.
  auto objects = ParseObjects(mib);
  for (const char* table :
       {"kavHwMonTable", "kavRaidSetTable", "kavVolumeSetTable", "kavDiskTable"}) {
    EXPECT_EQ(objects[table].number, 1) << table;
  }
  for (const char* entry :
       {"kavHwMonEntry", "kavRaidSetEntry", "kavVolumeSetEntry", "kavDiskEntry"}) {
    EXPECT_EQ(objects[entry].number, 1) << entry;
  }
}

TEST(MibObjects, EveryReadableObjectIsInTheTableAsTheMibDefinesIt) {
  // Scalars hang directly under kavController and table columns under their table's entry; any
  // other parent fails the count check below.
  const std::map<std::string, uint32_t> group_of_parent = {{"kavController", kGroupController},
                                                           {"kavHwMonEntry", kGroupHardwareMonitor},
                                                           {"kavRaidSetEntry", kGroupRaidSets},
                                                           {"kavVolumeSetEntry", kGroupVolumeSets},
                                                           {"kavDiskEntry", kGroupDisks}};
  auto objects = ParseObjects(ReadMib());
  size_t readable = 0;
  for (const auto& [name, o] : objects) {
    // Objects of any other access are neither looked up nor counted.
    if (o.access != "read-only") continue;
    ++readable;
    SCOPED_TRACE(name);
    const MibObject* mine = nullptr;
    for (const MibObject& object : MibObjects()) {
      if (name == object.mib_name) mine = &object;
    }
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(group_of_parent.count(o.parent), 1u);
    EXPECT_EQ(mine->group, group_of_parent.at(o.parent));
    EXPECT_EQ(mine->column, static_cast<uint32_t>(o.number));
    EXPECT_EQ(mine->units, o.units);
    // text is true exactly for DisplayString objects.
    EXPECT_EQ(mine->text, o.syntax == "DisplayString");
    ASSERT_EQ(mine->enums.size(), o.enums.size());
    for (size_t i = 0; i < o.enums.size(); ++i) {
      EXPECT_EQ(mine->enums[i].value, o.enums[i].value);
      EXPECT_EQ(mine->enums[i].label, o.labels[i]);
    }
  }
  // Every read-only object was found by name above, so equal counts leave no room for extra
  // objects in the table, as long as its names are distinct.
  EXPECT_EQ(MibObjects().size(), readable);
}

TEST(MibObjects, WalkedNamesFindTheirObjects) {
  // Starts at 99 so a call that sets index shows here.
  uint32_t index = 99;
  // A scalar: the root, group 1, column 4 and the trailing 0, which comes back as index 0.
  const MibObject* o = FindMibObject({1, 3, 6, 1, 4, 1, 47319, 1, 1, 1, 4, 0}, &index);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->mib_name, "kavCtlFirmwareVersion");
  EXPECT_EQ(index, 0u);
  // A table cell: the root, group 4, table 1, entry 1, column 7, then row 2, which becomes the
  // index.
  o = FindMibObject({1, 3, 6, 1, 4, 1, 47319, 1, 1, 4, 1, 1, 7, 2}, &index);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->mib_name, "kavVolumeSetState");
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(EnumLabel(*o, 2), "degraded");
  // A value with no label comes back as its decimal number.
  EXPECT_EQ(EnumLabel(*o, 42), "42");
  // Not the controller's MIB, an unknown column, a scalar without .0, too short.
  EXPECT_EQ(FindMibObject({1, 3, 6, 1, 4, 1, 47319, 1, 2, 1, 4, 0}, &index), nullptr);
  EXPECT_EQ(FindMibObject({1, 3, 6, 1, 4, 1, 47319, 1, 1, 3, 1, 1, 9, 1}, &index), nullptr);
  EXPECT_EQ(FindMibObject({1, 3, 6, 1, 4, 1, 47319, 1, 1, 1, 4}, &index), nullptr);
  EXPECT_EQ(FindMibObject({1, 3, 6}, &index), nullptr);
}

}  // namespace
}  // namespace kavctl
