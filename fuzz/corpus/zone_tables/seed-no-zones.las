~VERSION INFORMATION
 VERS.                  2.0 :   CWLS LOG ASCII STANDARD -VERSION 2.0
 WRAP.                  NO  :   ONE LINE PER DEPTH STEP
~WELL INFORMATION
 STRT.M              1000.0 :
 STOP.M              1004.0 :
 STEP.M               0.5   :
 NULL.               -999.25:
 WELL.               Z-1    :   WELL
~CURVE INFORMATION
 DEPT.M                     :   DEPTH
 GR  .GAPI                  :   GAMMA RAY
 PHIT.V/V                   :   POROSITY
 SW  .V/V                   :   WATER SATURATION
 VSH .V/V                   :   SHALE VOLUME
~A  DEPTH     GR      PHIT     SW      VSH
1000.0   45.1   0.21   0.30   0.10
1000.5   50.2   0.19   0.35   0.15
1001.0   80.3   0.05   0.90   0.70
1001.5 -999.25  0.25   0.20   0.05
1002.0   60.0   0.12   0.45   0.30
1002.5   62.0   0.11   0.55   0.40
1003.0   40.0   0.28   0.15   0.02
1003.5   41.0   0.27   0.18   0.03
1004.0   42.0   0.26   0.22   0.04
