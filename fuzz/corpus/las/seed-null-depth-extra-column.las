~Version
 VERS. 2.0 :
~Well
 STRT.M 101 :
 STOP.M 103 :
 STEP.M 1 :
 NULL. -999.25 :
~Curve
 DEPT.M :
 GR.GAPI :
~A
101 1 9
-999.25 2 9
103 3,5 9
104 4
