~Version
 VERS. 2.0 :
~Curve
 TIME.S :
 CAL.IN :
~A
00:00:00 8.5
00:00:01 8.6
