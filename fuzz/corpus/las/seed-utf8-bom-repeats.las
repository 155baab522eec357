~Version
 VERS. 2.0 :
~Well
 NULL. 999.25 :
~Curve
 DEPT.M :
 DTµ.µs/ft : sonic
 ÅSGARD.mà :
 SFLU.OHMM :
 sflu.OHMM :
 . :
~A
999.00 80 1 2 3 4
999.25 81 999.25 5 6 7
