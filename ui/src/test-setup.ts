import { MotionGlobalConfig } from "motion/react";

// happy-dom has no real animation clock: finish every motion at once so enter and
// exit transitions do not hold elements in the tree under fake timers.
MotionGlobalConfig.skipAnimations = true;
