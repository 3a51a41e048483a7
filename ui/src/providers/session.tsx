import { createContext, useContext, type ReactNode } from "react";
import { serverTimeSchema, userSchema, type User } from "../lib/schemas";
import { useEventValue } from "./events";

const ClockContext = createContext<Date | null>(null);
const UserContext = createContext<User | null>(null);

export function ClockProvider({ initial, children }: { initial: Date; children: ReactNode }) {
  const now = useEventValue("update_time", serverTimeSchema, initial);
  return <ClockContext.Provider value={now}>{children}</ClockContext.Provider>;
}

export function UserProvider({ initial, children }: { initial: User; children: ReactNode }) {
  const user = useEventValue("update_user", userSchema, initial);
  return <UserContext.Provider value={user}>{children}</UserContext.Provider>;
}

export function useNow(): Date {
  const now = useContext(ClockContext);
  if (!now) throw new Error("useNow outside ClockProvider");
  return now;
}

export function useUser(): User {
  const user = useContext(UserContext);
  if (!user) throw new Error("useUser outside UserProvider");
  return user;
}
