;;; What customers owe, city by city, as a pie chart: a chart file of
;;; CITY,TOTAL lines and its picture balances.png beside the table. Then
;;; the table is closed.

(defrule chart-balances-by-city
  (declare (salience -10))
  (shop (slot ?slot) (folder ?folder))
  =>
  (bind ?cities (create$))
  (do-for-all-facts ((?c customer)) (and (eq ?c:deleted FALSE) (numberp ?c:balance) (> ?c:balance 0))
    (if (not (member$ ?c:city ?cities)) then (bind ?cities (create$ ?cities ?c:city))))
  (bind ?file (str-cat ?folder "balances.txt"))
  (open ?file chart "w")
  (progn$ (?city ?cities)
    (bind ?total 0)
    (do-for-all-facts ((?c customer))
                      (and (eq ?c:deleted FALSE) (eq ?c:city ?city) (numberp ?c:balance) (> ?c:balance 0))
      (bind ?total (+ ?total ?c:balance)))
    (printout chart ?city "," (format nil "%.2f" ?total) crlf)
    (printout t "  " (format nil "%-12s %9.2f" ?city ?total) crlf))
  (close chart)
  (bind ?picture (str-cat ?folder "balances.png"))
  (if (pie-chart ?file "Owed by city" ?picture)
   then (printout t "Chart of the balances by city: " ?picture crlf)
   else (printout t "The chart could not be drawn." crlf)))

(defrule close-the-table
  (declare (salience -20))
  ?shop <- (shop (slot ?slot))
  =>
  (retract ?shop)
  (table-close ?slot))
