~Version
 VERS. 2.0 :
~Curve
 DEPT.FT :
 DTµ.µs/ft :
~A
100 80
100.5 81
