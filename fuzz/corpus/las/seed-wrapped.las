~Version
VERS. 2.0 :
WRAP. YES :
~Well
STRT.M 100 :
STOP.M 100.5 :
STEP.M 0.5 :
NULL. -999 :
~Curve
DEPT.M :
A.    :
B.    :
C.    :
~Ascii
100
1 2
3
100.5
4 5 6
