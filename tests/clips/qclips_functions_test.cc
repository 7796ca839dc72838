// Each function of qclips on its main path and on a path that gives FALSE,
// with the reason line it writes on werror, over a copy of the sample
// customer table; what changed in the table is read back with
// python3-dbfread.
#include <gtest/gtest.h>

#include "tests/clips/qclips_run.h"

namespace {

using qclipstest::KbDirectory;
using qclipstest::KbRun;
using qclipstest::Split;

// The sample's fields, after the deletion mark in Records(): 1 ID, 2 NAME,
// 3 CITY, 4 JOINED, 5 BALANCE, 6 MEMBER, 7 NOTES.
constexpr size_t kId = 1, kName = 2, kCity = 3, kJoined = 4, kBalance = 5, kMember = 6, kNotes = 7;
// Splitting a dumped record at its bars leaves the mark as the first part: "*" when the record is
// deleted, one blank when it is not.
constexpr size_t kMark = 0;

// This is put in front of the rule of each row that does not bring a deftemplate of its own. It
// ends without a line break because the test adds one.
const char kCustomerTemplate[] =
    "(deftemplate customer (slot record) (slot deleted) (slot id) (slot name) (slot city) (slot joined)"
    " (slot balance) (slot member) (slot notes))";

// The value is compared as text in the form the dump gives it, so a missing date, logical or memo
// is "None", a true logical is "True", and a line break in a memo is the four characters of its
// escapes.
struct FieldCheck {
  size_t record;  // 1-based, in file order
  size_t field;   // 0 is the deletion mark
  const char* value;
};

// A row with an empty output and a reason leaves standard output unchecked; with any other
// combination the printed line must match exactly. The two defaulted members let rows that leave
// the record count at 30 and need no field checks stop after the reason.
struct FunctionCase {
  const char* name;
  const char* actions;   // after (bind ?s (table-open "CUSTOMER.DBF"))
  const char* shown;     // printed by (printout t "=" <shown> crlf)
  const char* output;    // what that prints, after the "="
  const char* reason;    // a line werror must hold; "" when werror must stay empty
  size_t records = 30;   // in the table afterwards
  std::vector<FieldCheck> checks = {};
};

// Rows count from the untouched sample: 30 records with IDs equal to their positions, of which 5
// and 14 are marked deleted. Pack therefore gives 28; position 5 then holds ID 6, and position 13
// holds ID 15, with two records gone before it. Insert at 3 pushes old record 3 to 4 and old
// record 30 to 31. The opened table occupies slot 0, which is why the failed second open speaks of
// slot 1. A change to the sample table means recounting these rows.
const FunctionCase kCases[] = {
    {"open gives the slot", "", "?s", "0", ""},
    {"open of a missing table is FALSE", "", "(table-open \"NOSUCH.DBF\")", "FALSE",
     "table-open: tablink: open slot 1: "},
    {"close frees the slot", "", "(create$ (table-close ?s) (table-open \"customer.dbf\"))", "(TRUE 0)", ""},
    {"close of a slot with no table is FALSE", "", "(table-close 4)", "FALSE",
     "table-close: slot 4 has no table open"},
    {"a slot number outside 0 to 9 is FALSE", "", "(table-close 12)", "FALSE",
     "table-close: there is no slot 12 (slots are 0 to 9)"},
    {"count", "", "(table-count ?s)", "30", ""},
    {"count of a slot with no table is FALSE", "", "(table-count 3)", "FALSE", "table-count: slot 3 has no table open"},
    {"position after the open", "", "(table-position ?s)", "1", ""},
    {"position past the last record is 0", "(table-goto ?s 30) (table-next ?s)", "(table-position ?s)", "0", ""},
    {"goto moves", "", "(create$ (table-goto ?s 7) (table-position ?s) (table-get ?s ID))", "(TRUE 7 7)", ""},
    {"goto past the end is FALSE", "", "(table-goto ?s 99)", "FALSE", "table-goto: tablink: goto slot 0: record 99"},
    {"goto record 0 is FALSE", "", "(table-goto ?s 0)", "FALSE", "table-goto: slot 0: no record 0"},
    {"next moves", "", "(create$ (table-next ?s) (table-get ?s ID))", "(TRUE 2)", ""},
    {"next at the end is FALSE without a reason", "(table-goto ?s 30)", "(table-next ?s)", "FALSE", ""},
    {"next of a slot with no table is FALSE", "", "(table-next 2)", "FALSE", "table-next: slot 2 has no table open"},
    {"fields", "", "(table-fields ?s)", "(\"ID\" \"NAME\" \"CITY\" \"JOINED\" \"BALANCE\" \"MEMBER\" \"NOTES\")", ""},
    {"fields of a slot with no table is FALSE", "", "(table-fields 9)", "FALSE", "table-fields: slot 9 has no table open"},
    {"get of a text field: a STRING without its padding", "",
     "(create$ (type (table-get ?s NAME)) (str-cat \"[\" (table-get ?s name) \"]\"))", "(STRING \"[Ada Fenwick]\")", ""},
    {"get of a numeric field without decimals: an INTEGER", "", "(create$ (type (table-get ?s ID)) (table-get ?s ID))",
     "(INTEGER 1)", ""},
    {"get of a numeric field with decimals: a FLOAT", "",
     "(create$ (type (table-get ?s BALANCE)) (table-get ?s BALANCE))", "(FLOAT 120.5)", ""},
    {"get of a date: yyyy-mm-dd", "", "(table-get ?s JOINED)", "1989-04-12", ""},
    {"get of a blank date and a blank number", "(table-goto ?s 10)",
     "(create$ (table-get ?s JOINED) (table-get ?s BALANCE))", "(nil 0.0)", ""},
    {"get of logicals: TRUE, FALSE, nil", "",
     "(create$ (table-get ?s MEMBER) (progn (table-goto ?s 2) (table-get ?s MEMBER)) "
     "(progn (table-goto ?s 7) (table-get ?s MEMBER)))",
     "(TRUE FALSE nil)", ""},
    {"get of a memo: its lines joined by line feeds", "", "(table-get ?s NOTES)",
     "Prefers bare-root roses.\nCall before delivery.", ""},
    {"get of a field the table lacks is FALSE", "", "(table-get ?s PHONE)", "FALSE",
     "table-get: CUSTOMER.DBF has no field PHONE"},
    {"put and store of every type", 
     "(table-goto ?s 2) (table-put ?s NAME \"Bruno Castellan\") (table-put ?s CITY Northfield) "
     "(table-put ?s JOINED \"2024-03-15\") (table-put ?s BALANCE 12.25) (table-put ?s MEMBER TRUE) "
     "(table-put ?s NOTES \"Line one\nLine two\")",
     "(table-store ?s)", "TRUE", "", 30,
     {{2, kName, "Bruno Castellan"}, {2, kCity, "Northfield"}, {2, kJoined, "2024-03-15"}, {2, kBalance, "12.25"},
      {2, kMember, "True"}, {2, kNotes, "Line one\\r\\nLine two"}, {3, kName, "Chloé Marchand"}}},
    {"put of nil writes no value", "(table-put ?s JOINED nil) (table-put ?s MEMBER nil) (table-put ?s NOTES nil)",
     "(table-store ?s)", "TRUE", "", 30, {{1, kJoined, "None"}, {1, kMember, "None"}, {1, kNotes, "None"}}},
    {"put of a text into a number is FALSE", "", "(table-put ?s BALANCE \"lots\")", "FALSE",
     "table-put: field BALANCE (N) takes a number or nil"},
    {"put of a date that does not exist is FALSE", "", "(table-put ?s JOINED \"2023-02-30\")", "FALSE",
     "table-put: field JOINED (D) takes a date \"yyyy-mm-dd\" or nil"},
    {"put of a number too wide for its field is FALSE", "", "(table-put ?s ID 123456)", "FALSE",
     "table-put: tablink: write slot 0"},
    {"put of something other than TRUE, FALSE or nil into a logical is FALSE", "", "(table-put ?s MEMBER yes)",
     "FALSE", "table-put: field MEMBER (L) takes TRUE, FALSE or nil"},
    {"store of a slot with no table is FALSE", "", "(table-store 6)", "FALSE", "table-store: slot 6 has no table open"},
    {"delete marks the record", "(table-goto ?s 3)", "(table-delete ?s)", "TRUE", "", 30, {{3, kMark, "*"}, {4, kMark, " "}}},
    {"delete of a slot with no table is FALSE", "", "(table-delete 1)", "FALSE", "table-delete: slot 1 has no table open"},
    {"recall takes the mark off", "(table-goto ?s 5)", "(table-recall ?s)", "TRUE", "", 30, {{5, kMark, " "}, {14, kMark, "*"}}},
    {"recall of a slot with no table is FALSE", "", "(table-recall 1)", "FALSE", "table-recall: slot 1 has no table open"},
    {"blank then append: a record of the fields put only", "(table-blank ?s) (table-put ?s ID 31)",
     "(table-append ?s)", "31", "", 31,
     {{31, kId, "31"}, {31, kName, ""}, {31, kJoined, "None"}, {31, kMember, "None"}, {31, kNotes, "None"},
      {1, kName, "Ada Fenwick"}}},
    {"append copies the current record", "(table-goto ?s 4) (table-put ?s ID 32)", "(table-append ?s)", "31", "", 31,
     {{31, kId, "32"}, {31, kCity, "Harrowgate"}, {31, kBalance, "-12.4"}}},
    {"append of a slot with no table is FALSE", "", "(table-append 1)", "FALSE", "table-append: slot 1 has no table open"},
    {"insert gives the new record's number", "(table-goto ?s 3) (table-blank ?s) (table-put ?s ID 99)",
     "(table-insert ?s)", "3", "", 31, {{3, kId, "99"}, {4, kId, "3"}, {31, kId, "30"}}},
    {"insert without a current record is FALSE", "(table-goto ?s 30) (table-next ?s)", "(table-insert ?s)", "FALSE",
     "table-insert: tablink: insert slot 0"},
    {"blank of a slot with no table is FALSE", "", "(table-blank 1)", "FALSE", "table-blank: slot 1 has no table open"},
    {"pack removes the marked records", "", "(table-pack ?s)", "28", "", 28, {{5, kId, "6"}, {13, kId, "15"}}},
    {"pack of a slot with no table is FALSE", "", "(table-pack 8)", "FALSE", "table-pack: slot 8 has no table open"},
    {"assert-records gives the number of facts", "(table-goto ?s 12)", "(create$ (table-assert-records ?s customer) "
     "(length$ (find-all-facts ((?f customer)) TRUE)) (table-position ?s))", "(30 30 12)", ""},
    {"assert-records into a template of other slots is FALSE", "(deftemplate other (slot a))",
     "(table-assert-records ?s other)", "FALSE", "table-assert-records: the template other exists with other slots"},
    {"assert-records of a slot with no table is FALSE", "", "(table-assert-records 2 customer)", "FALSE",
     "table-assert-records: slot 2 has no table open"},
    {"assert-records refuses a template name that is not one symbol", "",
     "(create$ (table-assert-records ?s \"x (slot y)) (deftemplate z\") (member$ x (get-deftemplate-list)) "
     "(member$ z (get-deftemplate-list)))",
     "(FALSE FALSE FALSE)", "table-assert-records: \"x (slot y)) (deftemplate z\" cannot name a template"},
    {"update of a fact without a record slot is FALSE", "(bind ?f (assert (plain 1 2)))", "(table-update ?s ?f)",
     "FALSE", "table-update: the fact has no record slot holding a record number"},
    {"update of a retracted fact is FALSE",
     "(table-assert-records ?s customer) (bind ?f (nth$ 1 (find-all-facts ((?c customer)) TRUE))) (retract ?f)",
     "(table-update ?s ?f)", "FALSE", "table-update: the fact has been retracted"},
    {"a value of the wrong type is the shell's argument error", "", "(funcall table-count \"zero\")",
     "", "[ARGACCES5] Function table-count expected argument #1 to be of type integer"},
};

// Every row gets a fresh directory and its own qclips process, so a pack or an append in one row
// cannot shift the record numbers another row relies on, and rows can be added or reordered
// freely.
TEST(QclipsFunctions, EachFunctionOnItsMainPathAndItsFalsePath) {
  for (const FunctionCase& row : kCases) {
    // The rows share one test body, so the row's name is attached to its failures; without it a
    // mismatch would not tell which function was being called.
    SCOPED_TRACE(row.name);
    KbDirectory dir;
    // A template a knowledge base's rules name must exist when they load.
    bool prelude = std::string(row.actions).rfind("(deftemplate", 0) == 0;
    // A normal row becomes the customer template followed by one rule that opens the table, runs
    // the actions and prints the shown expression. In a row whose actions begin with
    // "(deftemplate", that text replaces the customer template and is left out of the rule, since
    // a construct cannot be defined inside a rule's actions. Such a row can therefore hold no
    // further actions.
    std::string kb = std::string(prelude ? row.actions : kCustomerTemplate) +
                     "\n(defrule go =>\n  (bind ?s (table-open \"CUSTOMER.DBF\"))\n  " + (prelude ? "" : row.actions) +
                     "\n  (printout t \"=\" " + row.shown + " crlf))\n";
    KbRun run = dir.Run(kb);
    // This applies to the FALSE rows as well, and to the one with a shell argument error: a
    // failing call does not change the exit code of qclips.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // The comparison is skipped just for rows that expect a reason and give no output. The
    // wrong-type row is one: the shell's error interrupts the printout, so there is no value to
    // compare.
    if (*row.output != '\0' || *row.reason == '\0') {
      // The "=" marks where the printed value begins, and comparing the whole stream also catches
      // stray text before or after it.
      EXPECT_EQ(run.output, std::string("=") + row.output + "\n") << run.errors;
    }
    // An empty reason is a check in itself. The row for table-next on the last record expects
    // FALSE with nothing on werror, which separates reaching the end from a real failure such as
    // an unopened slot.
    if (*row.reason == '\0') {
      EXPECT_EQ(run.errors, "");
    } else {
      // A search rather than a comparison, because a reason may be just the start of the line:
      // "table-open: tablink: open slot 1: " is followed by wording the row leaves open.
      EXPECT_NE(run.errors.find(row.reason), std::string::npos) << run.errors;
    }
    // The table is read after qclips has ended, so the dump shows what is in the file and not what
    // a running server still holds. Records marked deleted are part of it, which is why deleting
    // leaves the count at 30 and pack lowers it.
    std::vector<std::string> records = dir.Records();
    // This has to stop the test, since the checks below index the list by record number. It also
    // ends the loop, so later rows do not run after a wrong count.
    ASSERT_EQ(records.size(), row.records) << (records.empty() ? "" : records[0]);
    for (const FieldCheck& check : row.checks) {
      // Record numbers in the table of cases start at 1 and the vector at 0, so record 31 after an
      // append is element 30.
      std::vector<std::string> fields = Split(records[check.record - 1]);
      // Guards the index on the next line: a check on NOTES, field 7, needs at least 8 parts,
      // counting the mark.
      ASSERT_GT(fields.size(), check.field) << records[check.record - 1];
      // The left side is a std::string, so the texts are compared and not the pointers. A blank
      // text field is therefore matched by "", as for the NAME of an appended blank record.
      EXPECT_EQ(fields[check.field], check.value) << "record " << check.record << " field " << check.field;
    }
  }
}

}  // namespace
