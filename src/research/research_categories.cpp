/*
 * Holds the fixed list of legal research categories, each with a Spanish label, an English label
 * and its terms, and writes that list as JSON. Two tables are built on first use and shared for
 * reading afterwards: the groups, and the categories, which name their group by its id.
 * `research_categories_json` reads both and answers them as a pair, categories first. Nothing in
 * this code checks a category's group id against the group table, so the two have to be kept in
 * step by hand.
 */
#include "research/research_categories.h"

#include <string>

namespace quorvel {

// The groups in a fixed order, which the JSON keeps. The reference stays valid until static
// objects are destroyed at program exit, so a caller can hold it without copying the table.
const std::vector<CategoryGroup>& category_group_table() {
  // A row is id, Spanish label, English label. C++ initializes a function-local static once, on
  // the first call, even when several threads arrive together; the const table is only read after
  // that and needs no lock. The ids are what the second column of the category table refers to:
  // renaming "labor", for example, means changing its four category rows as well.
  static const std::vector<CategoryGroup> groups = {
      {"criminal", "Penal", "Criminal"},
      {"civil", "Civil", "Civil"},
      {"family", "Familia y sucesiones", "Family and estates"},
      {"labor", "Laboral", "Labor and employment"},
      {"public", "Derecho público", "Public law"},
      {"business", "Comercial y propiedad", "Business and property"},
      {"other", "Otras materias", "Other matters"},
  };
  return groups;
}

// The categories in the order in which the JSON lists them. Rows of one group stand together, and
// the groups follow the order of `category_group_table`, from "criminal" to "other".
// `research_categories_json` neither sorts nor regroups, so a new row has to be placed beside the
// others of its group to keep this order.
const std::vector<ResearchCategory>& research_category_table() {
  // A row is id, group id, Spanish label, English label, terms. The raw strings with the delimiter
  // qv let a term contain double quotes: R"qv("Ley 54")qv" is eight characters long, the six of
  // Ley 54 and the two quotes. Every term with a space in it is quoted this way, while single
  // words are nearly all bare. The quotes belong to the term and travel with it, so code that uses
  // a term must not add a second pair. The ids are unique, and a copied row needs a new one.
  static const std::vector<ResearchCategory> categories = {
      {"felony", "criminal", "Delitos graves", "Felonies", {"felony", R"qv("delito grave")qv", R"qv("delitos graves")qv"}},
      {"misdemeanor", "criminal", "Delitos menos graves", "Misdemeanors", {"misdemeanor", R"qv("delito menos grave")qv", R"qv("delitos menos graves")qv"}},
      {"homicide", "criminal", "Homicidio y asesinato", "Homicide and murder", {"murder", "homicide", "manslaughter", "asesinato", "homicidio"}},
      {"domestic_violence", "criminal", "Violencia doméstica (Ley 54)", "Domestic violence", {R"qv("domestic violence")qv", R"qv("violencia doméstica")qv", R"qv("Ley 54")qv"}},
      {"sexual_offenses", "criminal", "Delitos sexuales", "Sexual offenses", {R"qv("sexual assault")qv", "rape", R"qv("agresión sexual")qv", R"qv("actos lascivos")qv"}},
      {"drugs", "criminal", "Sustancias controladas", "Drug offenses", {R"qv("controlled substance")qv", "narcotics", R"qv("sustancias controladas")qv", R"qv("Ley 4")qv"}},
      {"weapons", "criminal", "Armas", "Weapons", {"firearm", R"qv("Ley de Armas")qv", R"qv("portación de armas")qv"}},
      {"theft", "criminal", "Robo, apropiación y escalamiento", "Theft, robbery and burglary", {"robbery", "burglary", "larceny", "theft", "robo", "escalamiento", R"qv("apropiación ilegal")qv"}},
      {"white_collar", "criminal", "Fraude y delitos económicos", "Fraud and white-collar crime", {"fraud", "embezzlement", R"qv("money laundering")qv", "fraude", "malversación", R"qv("lavado de dinero")qv"}},
      {"traffic_dui", "criminal", "Tránsito y conducir ebrio", "Traffic and DUI", {R"qv("driving under the influence")qv", "DUI", R"qv("Ley 22")qv", R"qv("Ley de Vehículos y Tránsito")qv", R"qv("bebidas embriagantes")qv"}},
      {"juvenile", "criminal", "Menores (faltas)", "Juvenile", {"juvenile", "delinquency", R"qv("Ley de Menores")qv", R"qv("faltas de menores")qv"}},
      {"criminal_procedure", "criminal", "Procedimiento penal y derechos del acusado", "Criminal procedure", {R"qv("Miranda")qv", R"qv("search and seizure")qv", "suppression", R"qv("registro y allanamiento")qv", "supresión", R"qv("juicio rápido")qv"}},
      {"sentencing", "criminal", "Sentencias y libertad condicional", "Sentencing and parole", {"sentencing", "probation", "parole", R"qv("habeas corpus")qv", R"qv("sentencia suspendida")qv", R"qv("libertad bajo palabra")qv"}},
      {"contracts", "civil", "Contratos y obligaciones", "Contracts", {R"qv("breach of contract")qv", "contrato", "obligaciones", "incumplimiento"}},
      {"torts", "civil", "Daños y perjuicios", "Torts and negligence", {"negligence", "tort", R"qv("daños y perjuicios")qv", R"qv("Artículo 1802")qv", R"qv("Artículo 1536")qv"}},
      {"medical_malpractice", "civil", "Impericia médica", "Medical malpractice", {R"qv("medical malpractice")qv", R"qv("impericia médica")qv", R"qv("impericia profesional")qv"}},
      {"collections", "civil", "Cobro de dinero", "Debt collection", {R"qv("collection of money")qv", R"qv("cobro de dinero")qv", "deuda", R"qv("debt collection")qv"}},
      {"insurance", "civil", "Seguros", "Insurance", {"insurance", "insurer", "seguro", "aseguradora", R"qv("Código de Seguros")qv"}},
      {"consumer", "civil", "Protección al consumidor", "Consumer protection", {R"qv("consumer protection")qv", "consumidor", "DACO"}},
      {"civil_procedure", "civil", "Procedimiento civil", "Civil procedure", {R"qv("summary judgment")qv", R"qv("sentencia sumaria")qv", "emplazamiento", R"qv("Reglas de Procedimiento Civil")qv"}},
      {"divorce", "family", "Divorcio", "Divorce", {"divorce", "divorcio", R"qv("ruptura irreparable")qv"}},
      {"custody", "family", "Custodia y patria potestad", "Custody", {"custody", "visitation", "custodia", R"qv("patria potestad")qv", R"qv("relaciones paternofiliales")qv"}},
      {"support", "family", "Pensión alimentaria", "Child and spousal support", {R"qv("child support")qv", "alimony", R"qv("pensión alimentaria")qv", "alimentos"}},
      {"adoption", "family", "Adopción y filiación", "Adoption and paternity", {"adoption", "paternity", "adopción", "filiación"}},
      {"estates", "family", "Sucesiones, herencias y testamentos", "Wills, trusts and estates", {"probate", R"qv("last will")qv", "testament", "testamento", "herencia", "sucesión", R"qv("declaratoria de herederos")qv"}},
      {"wrongful_dismissal", "labor", "Despido injustificado (Ley 80)", "Wrongful termination", {R"qv("wrongful termination")qv", R"qv("despido injustificado")qv", R"qv("Ley 80")qv"}},
      {"employment_discrimination", "labor", "Discrimen y represalias en el empleo", "Employment discrimination", {R"qv("employment discrimination")qv", R"qv("Title VII")qv", "retaliation", "discrimen", "represalias", R"qv("Ley 100")qv", R"qv("Ley 115")qv"}},
      {"wages", "labor", "Salarios y horas", "Wages and hours", {R"qv("Fair Labor Standards Act")qv", "overtime", R"qv("horas extra")qv", "salario", R"qv("Ley 379")qv"}},
      {"workers_comp", "labor", "Accidentes del trabajo", "Workers' compensation", {R"qv("workers' compensation")qv", R"qv("Fondo del Seguro del Estado")qv", R"qv("accidente del trabajo")qv"}},
      {"constitutional", "public", "Derecho constitucional", "Constitutional law", {R"qv("due process")qv", R"qv("equal protection")qv", R"qv("First Amendment")qv", R"qv("debido proceso")qv", R"qv("igual protección")qv"}},
      {"civil_rights", "public", "Derechos civiles", "Civil rights", {R"qv("civil rights")qv", R"qv("section 1983")qv", R"qv("§ 1983")qv", R"qv("derechos civiles")qv"}},
      {"administrative", "public", "Derecho administrativo", "Administrative law", {R"qv("administrative agency")qv", R"qv("judicial review")qv", R"qv("revisión judicial")qv", R"qv("Ley de Procedimiento Administrativo")qv", "LPAU"}},
      {"tax", "public", "Contributivo", "Tax", {R"qv("income tax")qv", R"qv("tax court")qv", R"qv("Internal Revenue")qv", R"qv("contribución sobre ingresos")qv", R"qv("Código de Rentas Internas")qv", R"qv("Departamento de Hacienda")qv", "CRIM"}},
      {"immigration", "public", "Inmigración", "Immigration", {"immigration", "deportation", R"qv("removal proceedings")qv", "asylum", "inmigración", "deportación"}},
      {"elections", "public", "Electoral", "Elections", {"election", R"qv("Código Electoral")qv", R"qv("Comisión Estatal de Elecciones")qv", "electoral"}},
      {"environmental", "public", "Ambiental", "Environmental", {"environmental", R"qv("Clean Water Act")qv", "ambiental", R"qv("Junta de Calidad Ambiental")qv"}},
      {"education", "public", "Educación", "Education", {R"qv("special education")qv", R"qv("Individuals with Disabilities Education Act")qv", R"qv("educación especial")qv", R"qv("Departamento de Educación")qv"}},
      {"real_property", "business", "Propiedad y bienes raíces", "Real property", {R"qv("real property")qv", "easement", R"qv("quiet title")qv", R"qv("bienes inmuebles")qv", "servidumbre", R"qv("Registro de la Propiedad")qv", "usucapión"}},
      {"landlord_tenant", "business", "Arrendamiento y desahucio", "Landlord and tenant", {"eviction", "lease", "landlord", "desahucio", "arrendamiento"}},
      {"foreclosure", "business", "Ejecución de hipoteca", "Foreclosure", {"foreclosure", "mortgage", R"qv("ejecución de hipoteca")qv", "hipoteca"}},
      {"bankruptcy", "business", "Quiebras", "Bankruptcy", {"bankruptcy", R"qv("Chapter 7")qv", R"qv("Chapter 11")qv", R"qv("Chapter 13")qv", "quiebra", "PROMESA"}},
      {"corporate", "business", "Corporaciones y sociedades", "Corporate and partnerships", {R"qv("corporate law")qv", "shareholder", "partnership", "accionista", R"qv("Ley General de Corporaciones")qv"}},
      {"intellectual_property", "business", "Propiedad intelectual", "Intellectual property", {"copyright", "trademark", "patent", R"qv("derechos de autor")qv", R"qv("marca registrada")qv", "patente"}},
      {"banking", "business", "Banca y valores", "Banking and securities", {"securities", R"qv("Securities Exchange Act")qv", "banking", R"qv("Ley de Valores")qv", "OCIF"}},
      {"health", "other", "Salud y seguro médico", "Health law", {"Medicaid", "Medicare", R"qv("health insurance")qv", R"qv("plan de salud")qv", R"qv("Plan Vital")qv"}},
      {"social_security", "other", "Seguro Social e incapacidad", "Social Security and disability", {R"qv("Social Security")qv", R"qv("disability benefits")qv", R"qv("Seguro Social")qv", "incapacidad"}},
      {"maritime", "other", "Marítimo y almirantazgo", "Admiralty and maritime", {"admiralty", "maritime", R"qv("Jones Act")qv", "marítimo"}},
      {"professional_ethics", "other", "Ética profesional y disciplina", "Professional ethics and discipline", {R"qv("attorney discipline")qv", R"qv("Código de Ética Profesional")qv", R"qv("Cánones de Ética")qv", R"qv("conducta profesional")qv", "desaforo"}},
  };
  return categories;
}

// Answers a two-element array. With the tables above, its first element lists 48 categories and
// its second seven groups, beginning with ["criminal", "Penal", "Criminal"]. The value is built
// anew on each call, so the caller owns it and can change it without touching the shared tables.
OrderedJson research_categories_json() {
  std::vector<CategoryEntry> entries;
  // Copies each row into the record type that `kCategoryEntryFields` is written for. The values
  // are matched by position, so their order here must follow the members of `CategoryEntry`;
  // swapping the two labels would still compile and show each in the wrong language. The range
  // constructor makes one string of each term and keeps their order.
  for (const ResearchCategory& c : research_category_table())
    entries.push_back({std::string(c.id), std::string(c.group), std::string(c.es), std::string(c.en),
                       std::vector<std::string>(c.terms.begin(), c.terms.end())});
  OrderedJson categories = records_json(entries, kCategoryEntryFields);
  // Created as an array from the start, so that the second element would be an empty list, not
  // null, if the table had no rows.
  OrderedJson groups = OrderedJson::array();
  for (const CategoryGroup& g : category_group_table()) {
    // A group has no member names in the JSON, unlike the categories, which go through a field
    // table. A reader can tell the id and the two labels apart only by position, so this order
    // must not change without changing the reader too.
    groups.push_back(OrderedJson::array({std::string(g.id), std::string(g.es), std::string(g.en)}));
  }
  // The order matters here as well, since the two lists are told apart by position alone. Both are
  // locals that are not used again, so they are moved.
  return OrderedJson::array({std::move(categories), std::move(groups)});
}

}  // namespace quorvel
