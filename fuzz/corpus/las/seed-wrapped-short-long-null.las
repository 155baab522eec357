~Version
 VERS. 2.0 :
 WRAP. YES :
~Well
 STRT.M 100 :
 STOP.M 103 :
 STEP.M 1 :
 NULL. -999.25 :
~Curve
 DEPT.M :
 A.u :
 B.u :
 C.u :
 D.u :
~A
100
1 2 3
4
101
5 6
102
7 8 9 10 11
-999.25
12 13 14 15
103
16 17
18
