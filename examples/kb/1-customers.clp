;;; The garden shop's customers as facts. The table is customer.dbf in
;;; the current directory, or the copy `make demo` leaves in build/demo/kb
;;; (run from the top of the project): never the sample in examples/.

(deftemplate customer
  (slot record) (slot deleted)
  (slot id) (slot name) (slot city) (slot joined) (slot balance) (slot member) (slot notes))

(deftemplate shop (slot slot) (slot folder))

(deffunction shop-folder ()
  (if (open "customer.dbf" probe "r")
   then (close probe) ""
   else "build/demo/kb/"))

(defrule open-the-table
  (declare (salience 100))
  =>
  (bind ?folder (shop-folder))
  (bind ?slot (table-open (str-cat ?folder "customer.dbf")))
  (if (not (integerp ?slot)) then
    (printout t "No customer table here; run make demo first, or run qclips beside a customer.dbf." crlf)
    (halt)
   else
    (assert (shop (slot ?slot) (folder ?folder)))
    (printout t "Read " (table-assert-records ?slot customer) " customers from "
                (str-cat ?folder "customer.dbf") " (" (table-count ?slot) " records)." crlf)))
