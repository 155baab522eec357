~VERSION INFORMATION
 VERS.                  2.0 :   CWLS LOG ASCII STANDARD -VERSION 2.0
 WRAP.                  NO  :   ONE LINE PER DEPTH STEP
~WELL INFORMATION
 STRT.M              1670.0 :
 STOP.M              1669.5 :
 STEP.M              -0.25  :
 NULL.               -999.25:
 WELL.               A-1    :   WELL
~CURVE INFORMATION
 DEPT.M                     :   1  DEPTH
 GR  .GAPI                  :   2  GAMMA RAY
 RHOB.K/M3                  :   3  BULK DENSITY
~PARAMETER INFORMATION
 BHT .DEGC          35.5    :   BOTTOM HOLE TEMPERATURE
~A  DEPTH     GR       RHOB
1670.000   45.1   2550.0
1669.750  -999.25 2560.0
1669.500   60.3   2570.5
