;;; Members who owe the shop more than 100 get a reminder in their memo,
;;; once: a note that already holds the word "Reminder" is left alone.

(deffunction has-reminder (?notes)
  (and (stringp ?notes) (> (txt-seek ?notes "Reminder" 0 TRUE TRUE words) 0)))

(defrule remind-members-who-owe
  (shop (slot ?slot))
  ?customer <- (customer (deleted FALSE) (member TRUE) (name ?name)
                         (balance ?owed&:(numberp ?owed)&:(> ?owed 100)) (notes ?notes))
  (test (not (has-reminder ?notes)))
  =>
  (bind ?reminder (str-cat "Reminder: " (format nil "%.2f" ?owed) " owed; ask at the next visit."))
  (bind ?text (if (stringp ?notes) then (str-cat ?notes (format nil "%n") ?reminder) else ?reminder))
  (bind ?changed (modify ?customer (notes ?text)))
  (if (table-update ?slot ?changed)
   then (printout t "  reminder for " ?name ", who owes " (format nil "%.2f" ?owed) crlf)
   else (printout t "  could not write the reminder for " ?name crlf)))
