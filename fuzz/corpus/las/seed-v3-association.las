~Version
 VERS. 3.0 :
 DLM. COMMA :
~Phase_Definition_RMDATA
 DEPT.M :
 PHI.V/V :
~Phase_Parameter_RMDATA | Phase_Definition_RMDATA
9,9
~Phase_Data_RMDATA | Phase_Definition_RMDATA
100,0.2
101,0.25
