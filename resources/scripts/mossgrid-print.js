window.MossGridNativePrintVersion = 2;
