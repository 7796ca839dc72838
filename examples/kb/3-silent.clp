;;; Customers of before 1995 whose memo says little (three words or fewer)
;;; are flagged as long silent: the shop should call them. Their first
;;; name and the year they joined come from the string tools.

(deftemplate flagged (slot record))

(defrule flag-long-silent
  (declare (salience 10))
  (customer (record ?record) (deleted FALSE) (name ?name) (joined ?joined&:(stringp ?joined))
            (notes ?notes))
  (test (< (str-compare ?joined "1995-01-01") 0))
  (test (or (not (stringp ?notes)) (<= (nth$ 2 (txt-tally ?notes)) 3)))
  (not (flagged (record ?record)))
  =>
  (assert (flagged (record ?record)))
  (printout t "  long silent: " (txt-take ?name 1 1 words) " (" ?name "), a customer since "
              (txt-take ?joined 1 4 chars) crlf))
