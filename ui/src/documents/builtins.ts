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


export const BUILTIN_TEMPLATES: BuiltinTemplate[] = [
  {
    id: "services-es",
    category: "services",
    language: "es",
    name: "Contrato de servicios profesionales",
    description: "Contratación de servicios legales: objeto, honorarios, obligaciones y terminación.",
    markup: `
# CONTRATO DE SERVICIOS PROFESIONALES

En {{custom.city|Ciudad}}, Puerto Rico, a {{date.today}}.

## COMPARECEN

**DE LA PRIMERA PARTE:** {{lawyer.full_name}}, abogado(a) admitido(a) al ejercicio de la abogacía en Puerto Rico, RUA núm. {{lawyer.bar_number}}, por sí y en representación de {{lawyer.firm_name}}, en adelante denominado(a) **EL/LA ABOGADO(A)**.

**DE LA SEGUNDA PARTE:** {{client.name}}, mayor de edad, con identificación núm. {{client.id_number}} y dirección en {{client.address}}, en adelante denominado(a) **EL/LA CLIENTE**.

Ambas partes aseguran tener la capacidad legal necesaria para otorgar este contrato y, libre y voluntariamente, convienen en obligarse conforme a las siguientes:

## CLÁUSULAS

1. **Objeto.** EL/LA CLIENTE contrata los servicios profesionales de EL/LA ABOGADO(A) para que le represente y asesore en {{custom.matter|Asunto encomendado}}. Cualquier gestión no comprendida en este objeto requerirá un acuerdo escrito adicional.
2. **Honorarios.** EL/LA CLIENTE pagará a EL/LA ABOGADO(A) por sus servicios la cantidad de {{custom.fee|Honorarios}}. Los gastos del litigio, tales como aranceles, sellos, emplazamientos, transcripciones y peritos, no están incluidos en los honorarios y correrán por cuenta de EL/LA CLIENTE.
3. **Forma de pago.** Los honorarios se pagarán de la siguiente manera: {{custom.payment_terms|Condiciones de pago}}.
4. **Obligaciones de EL/LA CLIENTE.** EL/LA CLIENTE se obliga a proveer información veraz y completa, entregar a tiempo los documentos que se le soliciten, comparecer cuando su presencia sea requerida y notificar de inmediato cualquier cambio en su dirección, teléfono o circunstancias relacionadas con el asunto.
5. **Confidencialidad.** EL/LA ABOGADO(A) mantendrá en estricta confidencialidad toda la información que EL/LA CLIENTE le revele con motivo de esta relación profesional, conforme al Código de Ética Profesional y al privilegio abogado-cliente.
6. **Resultado no garantizado.** EL/LA CLIENTE reconoce que EL/LA ABOGADO(A) no le ha garantizado un resultado determinado y que su obligación es de medios: prestar sus servicios con diligencia, competencia y lealtad.
7. **Terminación.** Cualquiera de las partes podrá dar por terminado este contrato mediante notificación escrita a la otra parte. EL/LA CLIENTE pagará los honorarios devengados y los gastos incurridos hasta la fecha de la terminación, y EL/LA ABOGADO(A) solicitará el relevo de representación legal cuando proceda.

Y para que así conste, las partes firman el presente contrato en el lugar y la fecha antes indicados.

______________________________
{{lawyer.full_name}}
RUA núm. {{lawyer.bar_number}}

______________________________
{{client.name}}
`,
  },
  {
    id: "services-en",
    category: "services",
    language: "en",
    name: "Legal services agreement",
    description: "Engagement of legal services: scope, fees, obligations and termination.",
    markup: `
# LEGAL SERVICES AGREEMENT

In {{custom.city|City}}, Puerto Rico, on {{date.today}}.

## THE PARTIES

**OF THE FIRST PART:** {{lawyer.full_name}}, an attorney admitted to the practice of law in Puerto Rico, Bar No. (RUA) {{lawyer.bar_number}}, on his or her own behalf and on behalf of {{lawyer.firm_name}}, hereinafter the **ATTORNEY**.

**OF THE SECOND PART:** {{client.name}}, of legal age, ID No. {{client.id_number}}, with address at {{client.address}}, hereinafter the **CLIENT**.

Both parties state that they have the legal capacity required to enter into this agreement and freely and voluntarily agree to be bound by the following:

## TERMS AND CONDITIONS

1. **Scope of services.** The CLIENT engages the professional services of the ATTORNEY to represent and advise the CLIENT in {{custom.matter|Matter}}. Any work outside this scope shall require an additional written agreement.
2. **Fees.** The CLIENT shall pay the ATTORNEY for these services the sum of {{custom.fee|Fee}}. Litigation expenses, such as filing fees, stamps, service of process, transcripts and expert witnesses, are not included in the fees and shall be borne by the CLIENT.
3. **Payment terms.** The fees shall be paid as follows: {{custom.payment_terms|Payment terms}}.
4. **Obligations of the CLIENT.** The CLIENT agrees to provide truthful and complete information, to deliver promptly any documents requested, to appear whenever required, and to give immediate notice of any change of address, telephone or circumstances related to the matter.
5. **Confidentiality.** The ATTORNEY shall keep in strict confidence all information disclosed by the CLIENT in the course of this professional relationship, in accordance with the Code of Professional Ethics and the attorney-client privilege.
6. **No guaranteed outcome.** The CLIENT acknowledges that the ATTORNEY has not guaranteed any particular result and that the ATTORNEY's obligation is to render the services with diligence, competence and loyalty.
7. **Termination.** Either party may terminate this agreement by written notice to the other party. The CLIENT shall pay the fees earned and the expenses incurred up to the date of termination, and the ATTORNEY shall request leave to withdraw as counsel where required.

In witness whereof, the parties sign this agreement at the place and on the date first written above.

______________________________
{{lawyer.full_name}}
Bar No. (RUA) {{lawyer.bar_number}}

______________________________
{{client.name}}
`,
  },
  {
    id: "affidavit-es",
    category: "affidavit",
    language: "es",
    name: "Declaración jurada",
    description: "Declaración bajo juramento de hechos por el/la declarante, con espacio para el notario.",
    markup: `
# DECLARACIÓN JURADA

Yo, **{{client.name}}**, mayor de edad, {{custom.civil_status|Estado civil}}, {{client.occupation}}, con identificación núm. {{client.id_number}} y vecino(a) de {{client.address}}, bajo el más solemne juramento declaro lo siguiente:

1. Que mi nombre y demás circunstancias personales son las antes expresadas.
2. Que {{custom.fact_1|Primer hecho}}.
3. Que {{custom.fact_2|Segundo hecho}}.
4. Que todo lo aquí declarado es cierto y me consta de propio y personal conocimiento.

Y para que así conste, firmo la presente en {{custom.city|Ciudad}}, Puerto Rico, a {{date.today}}.

:: ______________________________
:: {{client.name}}
:: Declarante

---

**Affidávit núm. {{custom.affidavit_no|Núm. de affidávit}}**

Jurado y suscrito ante mí por {{client.name}}, de las circunstancias personales antes expresadas, a quien he identificado mediante {{custom.id_method|Método de identificación}}, en {{custom.city|Ciudad}}, Puerto Rico, a {{date.today}}.

>> ______________________________
>> Notario(a) Público(a)
`,
  },
  {
    id: "affidavit-en",
    category: "affidavit",
    language: "en",
    name: "Affidavit",
    description: "Sworn statement of facts by the affiant, with a notary jurat.",
    markup: `
# AFFIDAVIT

I, **{{client.name}}**, of legal age, {{custom.civil_status|Marital status}}, {{client.occupation}}, ID No. {{client.id_number}}, and a resident of {{client.address}}, being first duly sworn, state as follows:

1. That my name and other personal circumstances are as stated above.
2. That {{custom.fact_1|First fact}}.
3. That {{custom.fact_2|Second fact}}.
4. That everything stated herein is true and of my own personal knowledge.

In witness whereof, I sign this affidavit in {{custom.city|City}}, Puerto Rico, on {{date.today}}.

:: ______________________________
:: {{client.name}}
:: Affiant

---

**Affidavit No. {{custom.affidavit_no|Affidavit number}}**

Sworn to and subscribed before me by {{client.name}}, of the personal circumstances stated above, whom I have identified by means of {{custom.id_method|Identification method}}, in {{custom.city|City}}, Puerto Rico, on {{date.today}}.

>> ______________________________
>> Notary Public
`,
  },
  {
    id: "power-es",
    category: "power",
    language: "es",
    name: "Poder especial",
    description: "Autorización a un apoderado para actos específicos en nombre del/de la poderdante.",
    markup: `
# PODER ESPECIAL

En {{custom.city|Ciudad}}, Puerto Rico, a {{date.today}}.

Yo, {{client.name}}, mayor de edad, con identificación núm. {{client.id_number}} y dirección en {{client.address}}, por la presente confiero PODER ESPECIAL, tan amplio y suficiente como en Derecho se requiera, a favor de {{custom.agent_name|Nombre del apoderado}}, con identificación núm. {{custom.agent_id|Identificación del apoderado}}, para que en mi nombre y representación realice los siguientes actos:

- {{custom.power_1|Primer acto autorizado}}
- {{custom.power_2|Segundo acto autorizado}}

El/la apoderado(a) queda facultado(a) para suscribir cuantos documentos públicos o privados sean necesarios para el cabal cumplimiento de este mandato. Este poder estará vigente hasta el {{custom.valid_until|Vigente hasta}}, salvo que antes sea revocado por escrito.

______________________________
{{client.name}}
Poderdante

______________________________
{{custom.agent_name|Nombre del apoderado}}
Apoderado(a), en señal de aceptación
`,
  },
  {
    id: "power-en",
    category: "power",
    language: "en",
    name: "Special power of attorney",
    description: "Authorizes an agent to perform specific acts on behalf of the principal.",
    markup: `
# SPECIAL POWER OF ATTORNEY

In {{custom.city|City}}, Puerto Rico, on {{date.today}}.

I, {{client.name}}, of legal age, ID No. {{client.id_number}}, with address at {{client.address}}, hereby grant a SPECIAL POWER OF ATTORNEY, as broad and sufficient as the law requires, to {{custom.agent_name|Agent's name}}, ID No. {{custom.agent_id|Agent's ID number}}, to perform the following acts in my name and on my behalf:

- {{custom.power_1|First authorized act}}
- {{custom.power_2|Second authorized act}}

The agent is authorized to sign any public or private documents necessary to carry out this mandate in full. This power of attorney shall remain in effect until {{custom.valid_until|Valid until}}, unless earlier revoked in writing.

______________________________
{{client.name}}
Principal

______________________________
{{custom.agent_name|Agent's name}}
Agent, in acceptance
`,
  },
  {
    id: "demand-es",
    category: "demand",
    language: "es",
    name: "Carta de requerimiento de pago",
    description: "Reclamación extrajudicial de una deuda con plazo para pagar.",
    markup: `
>> {{custom.city|Ciudad}}, Puerto Rico, a {{date.today}}

**{{custom.debtor_name|Nombre del deudor}}**
{{custom.debtor_address|Dirección del deudor}}

**Asunto: Requerimiento de pago**
Referencia: {{archive.reference}}

Estimado(a) señor(a):

Me dirijo a usted en representación de {{client.name}}, con relación a la suma de **{{custom.amount|Cantidad adeudada}}** que usted adeuda a mi representado(a) por concepto de {{custom.debt_origin|Origen de la deuda}}, la cual se encuentra vencida, líquida y exigible.

Por medio de la presente, se le requiere formalmente el pago total de dicha suma dentro del término de {{custom.deadline_days|Plazo en días}} días a partir del recibo de esta carta, mediante {{custom.payment_method|Forma de pago}}.

De no recibirse el pago dentro del término indicado, mi representado(a) se reserva el derecho de acudir al tribunal para reclamar la suma adeudada, más los intereses, las costas, los gastos y los honorarios de abogado que procedan, sin necesidad de ulterior aviso.

Cordialmente,

______________________________
{{lawyer.full_name}}
RUA núm. {{lawyer.bar_number}}
{{lawyer.firm_name}}
{{lawyer.email}}
`,
  },
  {
    id: "demand-en",
    category: "demand",
    language: "en",
    name: "Demand letter for payment",
    description: "Out-of-court demand for payment of a debt with a deadline.",
    markup: `
>> {{custom.city|City}}, Puerto Rico, {{date.today}}

**{{custom.debtor_name|Debtor's name}}**
{{custom.debtor_address|Debtor's address}}

**Re: Demand for payment**
Reference: {{archive.reference}}

Dear Sir or Madam:

I write on behalf of {{client.name}} regarding the sum of **{{custom.amount|Amount owed}}** that you owe my client for {{custom.debt_origin|Origin of the debt}}, which is past due, liquid and payable.

You are hereby formally required to pay said sum in full within {{custom.deadline_days|Deadline in days}} days of receipt of this letter, by {{custom.payment_method|Payment method}}.

Should payment not be received within that term, my client reserves the right to bring an action in court to recover the amount owed, together with interest, costs, expenses and attorney's fees as may be appropriate, without further notice.

Sincerely,

______________________________
{{lawyer.full_name}}
Bar No. (RUA) {{lawyer.bar_number}}
{{lawyer.firm_name}}
{{lawyer.email}}
`,
  },
  {
    id: "motion-es",
    category: "motion",
    language: "es",
    name: "Moción / escrito al tribunal",
    description: "Estructura general de un escrito: epígrafe, exposición, súplica y firma.",
    markup: `
:: **{{custom.court|Tribunal}}**
:: {{custom.court_section|Sala}}

:: {{custom.plaintiff|Parte demandante}}
:: Demandante
:: v.
:: {{custom.defendant|Parte demandada}}
:: Demandado(a)

>> Civil núm.: {{archive.reference}}
>> Sobre: {{custom.subject|Materia}}

# {{custom.motion_title|Título de la moción}}

AL HONORABLE TRIBUNAL:

Comparece la parte {{custom.party_role|Parte compareciente}}, {{client.name}}, por conducto de la representación legal que suscribe, y muy respetuosamente expone, alega y solicita:

1. {{custom.fact_1|Primer fundamento}}
2. {{custom.fact_2|Segundo fundamento}}
3. {{custom.fact_3|Tercer fundamento}}

POR TODO LO CUAL, se solicita respetuosamente de este Honorable Tribunal que {{custom.request|Remedio solicitado}}.

RESPETUOSAMENTE SOMETIDO.

En {{custom.city|Ciudad}}, Puerto Rico, a {{date.today}}.

>> ______________________________
>> {{lawyer.full_name}}
>> RUA núm. {{lawyer.bar_number}}
>> {{lawyer.firm_name}}
>> {{lawyer.email}}
`,
  },
  {
    id: "motion-en",
    category: "motion",
    language: "en",
    name: "Motion to the court",
    description: "General structure of a court filing: caption, grounds, prayer and signature.",
    markup: `
:: **{{custom.court|Court}}**
:: {{custom.court_section|Section}}

:: {{custom.plaintiff|Plaintiff}}
:: Plaintiff
:: v.
:: {{custom.defendant|Defendant}}
:: Defendant

>> Civil No.: {{archive.reference}}
>> Re: {{custom.subject|Subject}}

# {{custom.motion_title|Motion title}}

TO THE HONORABLE COURT:

Comes now the {{custom.party_role|Appearing party}}, {{client.name}}, through the undersigned counsel, and very respectfully states, alleges and prays:

1. {{custom.fact_1|First ground}}
2. {{custom.fact_2|Second ground}}
3. {{custom.fact_3|Third ground}}

WHEREFORE, it is respectfully requested that this Honorable Court {{custom.request|Relief requested}}.

RESPECTFULLY SUBMITTED.

In {{custom.city|City}}, Puerto Rico, on {{date.today}}.

>> ______________________________
>> {{lawyer.full_name}}
>> Bar No. (RUA) {{lawyer.bar_number}}
>> {{lawyer.firm_name}}
>> {{lawyer.email}}
`,
  },
  {
    id: "nda-es",
    category: "nda",
    language: "es",
    name: "Acuerdo de confidencialidad",
    description: "Protección de información confidencial compartida entre dos partes.",
    markup: `
# ACUERDO DE CONFIDENCIALIDAD

En {{custom.city|Ciudad}}, Puerto Rico, a {{date.today}}.

**DE UNA PARTE:** {{client.name}}, con identificación núm. {{client.id_number}} y dirección en {{client.address}}, representada en este acto por {{entity.representative_name}}, en su carácter de {{entity.representative_title}}, en adelante **LA PARTE REVELADORA**.

**DE OTRA PARTE:** {{custom.recipient|Parte receptora}}, en adelante **LA PARTE RECEPTORA**.

## ACUERDAN

1. **Información confidencial.** Se considera información confidencial toda información técnica, comercial, financiera o de cualquier otra índole que LA PARTE REVELADORA comparta con LA PARTE RECEPTORA, por cualquier medio, con el propósito de {{custom.purpose|Propósito}}.
2. **Obligaciones.** LA PARTE RECEPTORA se obliga a utilizar la información confidencial únicamente para el propósito indicado, a no divulgarla a terceros sin el consentimiento previo y por escrito de LA PARTE REVELADORA y a protegerla con al menos el mismo grado de cuidado que emplea con su propia información confidencial.
3. **Exclusiones.** No se considerará confidencial la información que sea o llegue a ser de conocimiento público sin culpa de LA PARTE RECEPTORA, que ya estuviera legítimamente en su poder antes de recibirla, o cuya divulgación sea requerida por ley u orden de un tribunal.
4. **Devolución o destrucción.** A solicitud de LA PARTE REVELADORA, o al terminar este acuerdo, LA PARTE RECEPTORA devolverá o destruirá toda la información confidencial y sus copias, y certificará por escrito su cumplimiento.
5. **Vigencia.** Este acuerdo estará vigente por un término de {{custom.term|Vigencia}} a partir de su firma, y las obligaciones de confidencialidad subsistirán tras su terminación respecto de la información recibida durante su vigencia.

Y para que así conste, las partes firman el presente acuerdo en el lugar y la fecha antes indicados.

______________________________
{{client.name}}
Parte reveladora

______________________________
{{custom.recipient|Parte receptora}}
Parte receptora
`,
  },
  {
    id: "nda-en",
    category: "nda",
    language: "en",
    name: "Non-disclosure agreement",
    description: "Protects confidential information shared between two parties.",
    markup: `
# NON-DISCLOSURE AGREEMENT

In {{custom.city|City}}, Puerto Rico, on {{date.today}}.

**OF THE FIRST PART:** {{client.name}}, ID No. {{client.id_number}}, with address at {{client.address}}, represented herein by {{entity.representative_name}}, in his or her capacity as {{entity.representative_title}}, hereinafter the **DISCLOSING PARTY**.

**OF THE SECOND PART:** {{custom.recipient|Receiving party}}, hereinafter the **RECEIVING PARTY**.

## THE PARTIES AGREE

1. **Confidential information.** Confidential information means all technical, commercial, financial or other information that the DISCLOSING PARTY shares with the RECEIVING PARTY, by any means, for the purpose of {{custom.purpose|Purpose}}.
2. **Obligations.** The RECEIVING PARTY shall use the confidential information solely for the stated purpose, shall not disclose it to any third party without the prior written consent of the DISCLOSING PARTY, and shall protect it with at least the same degree of care it uses for its own confidential information.
3. **Exclusions.** Information shall not be deemed confidential if it is or becomes public knowledge through no fault of the RECEIVING PARTY, was lawfully in its possession before it was received, or must be disclosed by law or court order.
4. **Return or destruction.** Upon request of the DISCLOSING PARTY, or upon termination of this agreement, the RECEIVING PARTY shall return or destroy all confidential information and any copies, and shall certify its compliance in writing.
5. **Term.** This agreement shall remain in effect for a term of {{custom.term|Term}} from its signing, and the confidentiality obligations shall survive its termination with respect to information received during its term.

In witness whereof, the parties sign this agreement at the place and on the date first written above.

______________________________
{{client.name}}
Disclosing party

______________________________
{{custom.recipient|Receiving party}}
Receiving party
`,
  },
];
