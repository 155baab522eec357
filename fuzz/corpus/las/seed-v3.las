~Version
VERS. 3.0 :
WRAP. NO :
DLM . COMMA :
~Well
STRT.M 10 :
STOP.M 11 :
STEP.M 1 :
NULL. -999.25 :
~Log_Definition
DEPT.M :
GR.API :
~Log_Data | Log_Definition
10,50
11,-999.25
