// Settings of the build that the page needs and cannot read from the
// program: the hosted sign-in service's hosts. They mirror
// config/lumivane.conf.json, whose security policy admits the service at
// "https://accounts.lumivane.example"; change the two together.

/** Host of the desktop sign-in page ("/auth/desktop"). */
export const SIGN_IN_HOST = "accounts.lumivane.example";

/** Host of the account page ("/user"). */
export const ACCOUNT_HOST = "accounts.lumivane.example";
