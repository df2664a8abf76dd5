// The built-in templates the program carries, in both languages, written in the template markup.
export type Category = "services" | "affidavit" | "power" | "demand" | "motion" | "nda" | "other";
/** The categories in their order; "other" only for own templates. */
export const CATEGORIES: Category[] = ["services", "affidavit", "power", "demand", "motion", "nda", "other"];

export interface BuiltinTemplate {
  id: string;
  category: Category;
  language: "es" | "en";
  name: string;
  description: string;
  markup: string;
}

export const BUILTIN_TEMPLATES: BuiltinTemplate[] = [];
