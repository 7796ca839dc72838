// Tables as facts: table-assert-records makes one fact per record with a
// slot per field, rules change the facts, table-update writes them back;
// python3-dbfread (and the file's bytes) show what reached the table.
#include <gtest/gtest.h>

#include "tests/clips/qclips_run.h"
#include "tests/support/table_bytes.h"

namespace {

using qclipstest::KbDirectory;
using qclipstest::KbRun;

// The slots are the record number, the deletion mark and the table's seven fields in lower case.
// It is loaded ahead of the rules because their patterns name customer, and a deftemplate must
// exist before a pattern can use it.
const char kCustomerTemplate[] =
    "(deftemplate customer (slot record) (slot deleted) (slot id) (slot name) (slot city) (slot joined)"
    " (slot balance) (slot member) (slot notes))\n";

// Rules that change one field type each in a chosen record, or its mark.
const char kRules[] = R"CLP(
(deftemplate table (slot slot))
(defrule load
  =>
  (bind ?s (table-open "customer.dbf"))
  (assert (table (slot ?s)))
  (printout t "asserted " (table-assert-records ?s customer) crlf))
(defrule rewrite-first
  (table (slot ?s))
  ?f <- (customer (record 1) (name "Ada Fenwick"))
  =>
  (bind ?g (modify ?f (id 101) (name "Ada Fenwick-Hale") (city "Northfield") (joined "2020-02-29")
                      (balance 99.5) (member FALSE) (notes "Moved north.
Send the catalogue.")))
  (printout t "update 1 " (table-update ?s ?g) crlf))
(defrule mark-second
  (table (slot ?s))
  ?f <- (customer (record 2) (deleted FALSE))
  =>
  (printout t "update 2 " (table-update ?s (modify ?f (deleted TRUE))) crlf))
(defrule recall-fifth
  (table (slot ?s))
  ?f <- (customer (record 5) (deleted TRUE) (balance ?b&~1.25))
  =>
  (printout t "update 5 " (table-update ?s (modify ?f (deleted FALSE) (balance 1.25))) crlf))
(defrule date-for-tenth
  (table (slot ?s))
  ?f <- (customer (record 10) (joined nil))
  =>
  (printout t "update 10 " (table-update ?s (modify ?f (joined "1993-07-01"))) crlf))
(defrule member-seventh
  (table (slot ?s))
  ?f <- (customer (record 7) (member nil))
  =>
  (printout t "update 7 " (table-update ?s (modify ?f (member TRUE))) crlf))
(defrule close
  (declare (salience -10))
  (table (slot ?s))
  =>
  (printout t "closed " (table-close ?s) crlf))
)CLP";

// The rules are guarded by the value they replace, so a modified fact does not fire its rule
// again: record 1 stops matching once its name is "Ada Fenwick-Hale", record 5 once its balance is
// 1.25. The close rule has salience -10, so the slot stays open until the pending updates have
// run.
TEST(QclipsFacts, RulesChangeEveryFieldTypeAndTableUpdateWritesThemBack) {
  KbDirectory dir;
  std::vector<std::string> before = dir.Records();
  ASSERT_EQ(before.size(), 30u) << before[0];
  KbRun run = dir.Run(std::string(kCustomerTemplate) + kRules);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors, "");
  // Each line is searched for on its own because the update rules share one salience, and the
  // order in which they fire is no part of what is tested.
  for (const char* line : {"asserted 30\n", "update 1 TRUE\n", "update 2 TRUE\n", "update 5 TRUE\n",
                           "update 10 TRUE\n", "update 7 TRUE\n", "closed TRUE\n"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << " in:\n" << run.output;
  }
  std::vector<std::string> after = dir.Records();
  ASSERT_EQ(after.size(), 30u) << after[0];
  // The leading blank is the deletion mark and bars part the fields. The line feed inside the
  // fact's notes is stored as CR LF, which the dump shows as backslash escapes.
  EXPECT_EQ(after[0], " |101|Ada Fenwick-Hale|Northfield|2020-02-29|99.5|False|Moved north.\\r\\nSend the catalogue.");
  // Setting the mark must leave the rest of the record alone, so everything after the first
  // character is compared with the earlier dump.
  EXPECT_EQ(after[1], "*" + before[1].substr(1));
  std::string fifth = before[4].substr(1);
  // The seven characters "|410.0|" include both bars, so the replacement brings its own bars and
  // the neighbouring fields stay parted.
  fifth.replace(fifth.find("|410.0|"), 7, "|1.25|");
  EXPECT_EQ(after[4], " " + fifth);
  // The logical is the first "|None|" in this line, which holds as long as record 7 has a join
  // date. Skipping 6 characters resumes just after the closing bar.
  EXPECT_EQ(after[6], before[6].substr(0, before[6].find("|None|")) + "|True|" +
                          before[6].substr(before[6].find("|None|") + 6));
  EXPECT_NE(after[9].find("|1993-07-01|"), std::string::npos) << after[9];
  // Every record no rule touched reads as it did.
  for (size_t i : {2u, 3u, 5u, 7u, 8u, 10u, 11u, 12u, 13u, 20u, 29u}) EXPECT_EQ(after[i], before[i]) << "record " << i + 1;
}

// The show rule has salience 10, so both facts are printed as loaded before recode changes AB to
// CD. The new code no longer matches recode, which therefore runs once, although show prints the
// changed fact again.
TEST(QclipsFacts, OverflowBlankDateAndNoLogicalBecomeSymbolsAndStayAsTheyWereOnWriteBack) {
  KbDirectory dir;
  // A record takes 1 + 4 + 5 + 8 + 1 = 19 bytes: the mark, then the four fields without
  // separators. The byte strings checked at the end depend on these widths.
  const std::vector<testsupport::FieldLayout> fields = {
      {"CODE", 'C', 4}, {"AMOUNT", 'N', 5, 2}, {"WHEN", 'D', 8}, {"OK", 'L', 1}};
  testsupport::WriteBytes(dir.File("items.dbf"),
                          testsupport::BuildTable(fields, {testsupport::Record(fields, {"AB", "*****", "", "?"}),
                                                           testsupport::Record(fields, {"XY", " 1.50", "20240102", "T"})}));
  KbRun run = dir.Run(R"CLP(
(deftemplate item (slot record) (slot deleted) (slot code) (slot amount) (slot when) (slot ok))
(defrule load => (bind ?s (table-open "ITEMS.DBF")) (assert (slot-is ?s))
  (printout t "asserted " (table-assert-records ?s item) crlf))
(defrule show (declare (salience 10)) (item (record ?r) (code ?c) (amount ?a) (when ?w) (ok ?o))
  => (printout t ?r " " ?c " " ?a " " ?w " " ?o crlf))
(defrule recode (slot-is ?s) ?f <- (item (record 1) (code "AB"))
  => (printout t "update " (table-update ?s (modify ?f (code "CD"))) crlf))
)CLP");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_NE(run.output.find("asserted 2\n"), std::string::npos) << run.output;
  // Stars in a numeric field become the symbol overflow, while an empty date and a "?" both become
  // nil.
  EXPECT_NE(run.output.find("1 AB overflow nil nil\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("2 XY 1.5 2024-01-02 TRUE\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("update TRUE\n"), std::string::npos) << run.output;
  std::string bytes = testsupport::ReadBytes(dir.File("items.dbf"));
  // Read by width: a blank mark, "CD" padded to 4, five stars, eight blanks for the date, then
  // "?". Only the code differs from what was built, so symbols standing for missing values must
  // not be turned into zeros or new text.
  EXPECT_NE(bytes.find(" CD  *****        ?"), std::string::npos) << "the first record as written back";
  // Two of the three blanks after XY pad the code, and the third belongs to the amount " 1.50".
  EXPECT_NE(bytes.find(" XY   1.5020240102T"), std::string::npos) << "the second record untouched";
}

// A floating-point field (F) holds the same text as a numeric one and is read
// and written as one: a FLOAT in the fact, a number written back.
TEST(QclipsFacts, AFloatFieldIsReadAndWrittenAsANumber) {
  KbDirectory dir;
  // RATE has three decimals and QTY none, so one table covers both the fractional and the
  // whole-number form.
  const std::vector<testsupport::FieldLayout> fields = {{"CODE", 'C', 4}, {"RATE", 'F', 10, 3}, {"QTY", 'F', 6}};
  testsupport::WriteBytes(dir.File("rates.dbf"),
                          testsupport::BuildTable(fields, {testsupport::Record(fields, {"AB", "    12.250", "    40"})}));
  KbRun run = dir.Run(R"CLP(
(defrule go =>
  (bind ?s (table-open "rates.dbf"))
  (printout t "read " (table-get ?s RATE) " " (table-get ?s QTY) crlf)
  (printout t "put " (table-put ?s RATE 0.5) " " (table-put ?s QTY 7) " " (table-store ?s) crlf)
  (printout t "blank " (table-blank ?s) " " (table-put ?s CODE "CD") " " (table-append ?s) crlf)
  (table-close ?s))
)CLP");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors, "");
  // QTY has no decimals and prints as 40, not 40.0.
  EXPECT_NE(run.output.find("read 12.25 40\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("put TRUE TRUE TRUE\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("blank TRUE TRUE 2\n"), std::string::npos) << run.output;
  std::string bytes = testsupport::ReadBytes(dir.File("rates.dbf"));
  // After the mark and the 4-wide code come "     0.500", 10 wide with 3 decimals, and "     7", 6
  // wide: numbers are written right-aligned.
  EXPECT_NE(bytes.find(" AB       0.500     7"), std::string::npos) << "the first record as stored";
  // A blanked number is written as the command writes no value into N: zero.
  EXPECT_NE(bytes.find(" CD       0.000     0"), std::string::npos) << bytes.substr(bytes.size() - 30);
}

// A memo too long to share a reply with the record's other fields is read
// in a reply of its own: the fact and table-get both hold the whole text.
TEST(QclipsFacts, AMemoTooLongToShareAReplyIsReadWholeIntoTheFactAndByTableGet) {
  // 498 rounds of ten characters make a memo of 4980. It is stored before the facts are made, so
  // the fact's text has been through the table, and the later table-get still finds record 1
  // current.
  KbDirectory dir;
  KbRun run = dir.Run(std::string(kCustomerTemplate) + R"CLP(
(defrule go =>
  (bind ?s (table-open "customer.dbf"))
  (bind ?t "")
  (loop-for-count (?i 498) do (bind ?t (str-cat ?t "abcdefghij")))
  (printout t "put " (table-put ?s NOTES ?t) " " (table-store ?s) crlf)
  (printout t "asserted " (table-assert-records ?s customer) crlf)
  (do-for-fact ((?c customer)) (eq ?c:record 1)
    (printout t "record 1 " ?c:name " " (str-length ?c:notes) " " (eq ?c:notes ?t) crlf))
  (bind ?g (table-get ?s NOTES))
  (printout t "get " (str-length ?g) " " (eq ?g ?t) crlf))
)CLP");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output, "put TRUE TRUE\nasserted 30\nrecord 1 Ada Fenwick 4980 TRUE\nget 4980 TRUE\n");
}

// CLIPS by default refuses a fact equal to one it already holds. The second call therefore counts
// 0 new facts, and the list still has 30.
TEST(QclipsFacts, AnExistingTemplateWithTheTablesSlotsIsUsedAndTheFactsAreNotAssertedTwice) {
  KbDirectory dir;
  KbRun run = dir.Run(std::string(kCustomerTemplate) + R"CLP(
(defrule load => (bind ?s (table-open "customer.dbf"))
  (printout t (table-assert-records ?s customer) " " (table-assert-records ?s customer) " "
              (length$ (find-all-facts ((?c customer)) TRUE)) crlf))
)CLP");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output, "30 0 30\n");
}

}  // namespace
